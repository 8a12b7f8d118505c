// Bounded soaks of one bridge. 20,000 requests from 8 threads, half of them with a wrong
// secret of the right length. Every wrong secret gets 401, every right one 200, the server
// stays up, and its live heap and open descriptors end where they were after a warm-up.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface (GCC ships the function but not its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "launch/bridge_server.hpp"
#include "support/raw_http.hpp"

namespace nuvrek {
namespace {

// Bytes the program holds in live allocations (freed memory in the sanitizer's quarantine does
// not count).
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

class QuietHost final : public BridgeHost {
 public:
  Result<BridgeIdentity, HostError> session() override { return BridgeIdentity{"a.b.c", "sub", "Pilot"}; }
  Status<HostError> checkout(std::string_view, std::string_view) override { return Ok{}; }
};

struct Tally {
  std::atomic<int> right_ok{0}, wrong_401{0}, other{0};
};

void hammer(const BridgeServer& server, int requests, int threads, Tally& tally) {
  std::string wrong = server.secret();
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  const std::string right_request =
      "GET /v1/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.secret() + "\r\n\r\n";
  const std::string wrong_request =
      "GET /v1/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + wrong + "\r\n\r\n";
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < requests; i += threads) {
        const bool right = i % 2 == 0;
        const int status = testing::send_raw(server.port(), right ? right_request : wrong_request).status;
        if (right && status == 200) ++tally.right_ok;
        else if (!right && status == 401) ++tally.wrong_401;
        else ++tally.other;
      }
    });
  }
  for (auto& w : workers) w.join();
}

TEST(BridgeSoak, TwentyThousandRequestsFromEightThreadsLeaveTheBridgeAsItWas) {
  auto started = BridgeServer::start("quenthara", std::make_shared<QuietHost>());
  ASSERT_TRUE(started.ok()) << started.error();
  auto server = std::move(started).value();

  Tally warm;
  hammer(*server, 2000, 8, warm);
  ASSERT_EQ(warm.other, 0);
  const std::size_t heap_before = live_heap_bytes();
  const std::size_t fds_before = open_descriptors();

  Tally tally;
  hammer(*server, 20000, 8, tally);
  EXPECT_EQ(tally.right_ok, 10000);
  EXPECT_EQ(tally.wrong_401, 10000);
  EXPECT_EQ(tally.other, 0);

  // The serving threads may still be closing their last connections.
  for (int i = 0; i < 200 && open_descriptors() > fds_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(open_descriptors(), fds_before);
  const std::size_t heap_after = live_heap_bytes();
  EXPECT_LT(heap_after, heap_before + 512 * 1024) << heap_before << " -> " << heap_after;

  server->stop();
  server->wait_ended();
}

// The bridge under load: 50,000 requests from 8 threads, a third of them with a wrong or missing
// secret, a third too big or malformed, plain and chunked. The bridge stays up, every
// unauthorised call gets 401, every right call its answer, every oversize one 413 and every
// malformed one 400 or 422; its live heap after the run is where it was after a warm-up, and the
// process's peak memory is printed. The run is bounded by its count of requests.
const std::string GOLD = R"({"product_id":"quenthara.gold"})";

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The n-th request of the run and the status it must get.
struct Call {
  std::string kind;
  std::string request;
  int status;
};

Call call(int n, const std::string& secret) {
  const std::string right = "Authorization: Bearer " + secret + "\r\n";
  std::string wrong_secret = secret;
  wrong_secret.back() = wrong_secret.back() == 'A' ? 'B' : 'A';
  const std::string wrong = "Authorization: Bearer " + wrong_secret + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string post = "POST /v1/checkout HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string get = "GET /v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const auto plain = [&](const std::string& head, const std::string& body) {
    return post + head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto chunks = [&](const std::string& head, const std::string& body, std::size_t piece) {
    return post + head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, piece);
  };
  switch (n % 9) {
    // right calls
    case 0: return {"right session", get + right + "\r\n", 200};
    case 1: return {"right checkout, plain", plain(json + right, GOLD), 202};
    case 2: return {"right checkout, chunked", chunks(json + right, GOLD, 7), 202};
    // unauthorised calls
    case 3: return {"wrong secret", get + wrong + "\r\n", 401};
    case 4: return {"missing secret", get + "\r\n", 401};
    case 5: return {"wrong secret, chunked checkout", chunks(json + wrong, GOLD, 5), 401};
    // oversize (sent whole, as a client that means it does: one in ten of these, chunked or with
    // its length declared) or JSON of the wrong shape
    case 6:
      if ((n / 9) % 20 == 0)
        return {"oversize, chunked", chunks(json + right, std::string(BRIDGE_BODY_LIMIT + 100, ' '), 65536), 413};
      if ((n / 9) % 20 == 10)
        return {"oversize, declared", plain(json + right, std::string(BRIDGE_BODY_LIMIT + 1, ' ')), 413};
      return {"wrong shape", plain(json + right, R"({"product_id":5})"), 422};
    // malformed
    case 7: return {"malformed, plain", plain(json + right, R"({"product_id":"quenthara.gold")"), 400};
    default: return {"malformed, chunked", chunks(json, R"({"product_id":)", 4), 400};
  }
}

struct MixedTally {
  std::mutex mutex;
  std::map<std::string, std::map<int, int>> statuses;  // kind -> status -> count
  std::atomic<int> wrong{0};

  // "  {kind}: {status} x{count}" lines; `answered` counts the calls that got a reply.
  std::string summary(int* answered = nullptr) const {
    std::string out;
    for (const auto& [kind, counts] : statuses)
      for (const auto& [status, n] : counts) {
        out += "  " + kind + ": " + std::to_string(status) + " x" + std::to_string(n) + "\n";
        if (answered && status != 0) *answered += n;
      }
    return out;
  }
};

void run_mixed(const BridgeServer& server, int requests, MixedTally& tally) {
  constexpr int THREADS = 8;
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([&, t] {
      std::map<std::string, std::map<int, int>> mine;
      for (int i = t; i < requests; i += THREADS) {
        const Call c = call(i, server.secret());
        const int status = testing::send_raw(server.port(), c.request).status;
        ++mine[c.kind][status];
        if (status != c.status) ++tally.wrong;
      }
      std::lock_guard lock(tally.mutex);
      for (const auto& [kind, counts] : mine)
        for (const auto& [status, n] : counts) tally.statuses[kind][status] += n;
    });
  }
  for (auto& w : workers) w.join();
}

TEST(BridgeLoad, FiftyThousandMixedRequestsFromEightThreads) {
  auto started = BridgeServer::start("quenthara", std::make_shared<QuietHost>());
  ASSERT_TRUE(started.ok()) << started.error();
  auto server = std::move(started).value();

  MixedTally warm;
  run_mixed(*server, 3600, warm);
  ASSERT_EQ(warm.wrong, 0) << warm.summary();
  const std::size_t heap_before = live_heap_bytes();

  MixedTally tally;
  constexpr int REQUESTS = 50'000;
  run_mixed(*server, REQUESTS, tally);
  int answered = 0;
  const std::string summary = tally.summary(&answered);
  EXPECT_EQ(tally.wrong, 0) << summary;
  EXPECT_EQ(answered, REQUESTS) << summary;

  const std::size_t heap_after = live_heap_bytes();
  EXPECT_LT(heap_after, heap_before + 1024 * 1024) << heap_before << " -> " << heap_after;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "[bridge load] %d requests, %d answered as they must be\n%s[bridge load] live heap %zu -> %zu bytes, "
      "peak resident %ld KiB\n",
      REQUESTS, REQUESTS - tally.wrong.load(), summary.c_str(), heap_before, heap_after, usage.ru_maxrss);

  server->stop();
  server->wait_ended();
}

}  // namespace
}  // namespace nuvrek
