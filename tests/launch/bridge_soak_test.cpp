// A bounded soak of one bridge: 20,000 requests from 8 threads, half of them with a wrong
// secret of the right length. Every wrong secret gets 401, every right one 200, the server
// stays up, and its live heap and open descriptors end where they were after a warm-up.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <filesystem>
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
  const std::string wrong_request = "GET /v1/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + wrong + "\r\n\r\n";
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

}  // namespace
}  // namespace nuvrek
