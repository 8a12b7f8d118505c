/*
 * Sends calls through command tables and checks the JSON that comes back. A test takes a Responder
 * from Replies, hands it to a dispatch, and the reply lands in Replies together with the id of the
 * thread that sent it. Commands marked RunsOn::UiThread have answered by the time dispatch
 * returns, so their replies are read at once. Those marked RunsOn::Task answer from another
 * thread, so the test calls wait_for or lets the TaskRunner go out of scope before it reads.
 * Replies has to outlive the responders and the runner, which is why it is declared ahead of them.
 */
#include "dispatch/dispatch.hpp"
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/tasks.hpp"
#include "updates/state.hpp"

namespace nuvrek {
namespace {

using ojson = nlohmann::ordered_json;

// Collects what reaches the page, from any thread.
class Replies {
 public:
  // The callback holds a bare pointer to this object, and a responder that is dropped unanswered
  // still calls it from its destructor. Destroying a Replies while one of its responders is alive
  // would leave that call writing into dead memory.
  Responder responder() {
    return Responder([this](ojson reply) {
      std::lock_guard lock(mutex_);
      // The reply and the thread id are pushed under one lock, so the same index in both vectors
      // belongs to the same answer even when several tasks finish together.
      replies_.push_back(std::move(reply));
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    });
  }
  // The count is the total since this object was created, not the number of new replies: a caller
  // that has seen two passes 3 to wait for the next. There is no timeout, so a reply that does not
  // come hangs the test instead of failing it.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return replies_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller can go through it while other threads still
  // append.
  std::vector<ojson> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ojson> replies_;
  std::vector<std::thread::id> threads_;
};

// nlohmann reads a braced list of pairs that start with a string as an object, so this gives
// {"ok": value} and not a nested array.
ojson ok(ojson value) { return ojson{{"ok", std::move(value)}}; }
ojson error(std::string text) { return ojson{{"error", std::move(text)}}; }

// A body that answers with its page values joined, so a test sees what it was given.
CommandReply echo(const CommandContext&, const PageArgs& args) {
  // The number of values decides which keys are asked for. A table that lets this body run must
  // therefore declare game and dir, or productId alone, or nothing; another single key would end
  // in an error reply.
  if (args.size() == 2) {
    NUVREK_TRY(game, args.text("game"));
    NUVREK_TRY(dir, args.text("dir"));
    return ojson(game + "|" + dir);
  }
  if (args.size() == 1) {
    NUVREK_TRY(product_id, args.text("productId"));
    return ojson(product_id);
  }
  return ojson(nullptr);
}

TEST(Dispatch, PageValuesAreTakenInOrderAndCheckedBeforeTheBodyRuns) {
  std::atomic<int> body_runs = 0;
  // Counts its runs, so a test can tell a call rejected while its arguments were read from one
  // whose body ran and failed.
  auto counted = [&](const CommandContext& c, const PageArgs& a) {
    ++body_runs;
    return echo(c, a);
  };
  const CommandTable table{
      {"set_install_dir", {"game", "dir"}, RunsOn::UiThread, counted},
      {"start_checkout", {"productId"}, RunsOn::UiThread, counted},
  };
  const std::string bad_game = "invalid args `game` for command `set_install_dir`: ";
  struct Case {
    const char* name;
    std::string command;
    CommandArgs args;
    ojson expected;
  };
  // Keys are checked in the order the table declares them and the first failure is the one
  // reported: {"game": 5} without dir gives the type error of game, not the missing dir. A null in
  // place of the object reads as a missing key, while a bytes payload has its own message even
  // when it is empty.
  const std::vector<Case> cases = {
      {"both present", "set_install_dir", nlohmann::json{{"game", "q"}, {"dir", "/d"}}, ok("q|/d")},
      {"extra keys ignored", "set_install_dir", nlohmann::json{{"x", 1}, {"game", "q"}, {"dir", ""}}, ok("q|")},
      {"both missing names the first", "set_install_dir", nlohmann::json::object(),
       error(bad_game + "command set_install_dir missing required key game")},
      {"second missing", "set_install_dir", nlohmann::json{{"game", "q"}},
       error("invalid args `dir` for command `set_install_dir`: command set_install_dir missing required key dir")},
      {"snake case is not camel case", "start_checkout", nlohmann::json{{"product_id", "p"}},
       error("invalid args `productId` for command `start_checkout`: command start_checkout missing required key "
             "productId")},
      {"arguments not an object", "set_install_dir", nlohmann::json(nullptr),
       error(bad_game + "command set_install_dir missing required key game")},
      {"bytes payload", "set_install_dir", std::vector<std::uint8_t>{1, 2, 3},
       error(bad_game + "command set_install_dir expected a value for key game but the IPC call used a bytes "
                        "payload")},
      {"empty bytes payload", "start_checkout", std::vector<std::uint8_t>{},
       error("invalid args `productId` for command `start_checkout`: command start_checkout expected a value for "
             "key productId but the IPC call used a bytes payload")},
      {"wrong type decides before a later missing key", "set_install_dir", nlohmann::json{{"game", 5}},
       error(bad_game + "invalid type: integer `5`, expected a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table and its counter are shared by all cases, so the count starts again for each one.
    body_runs = 0;
    Replies replies;
    Responder responder = replies.responder();
    // True means that the name was found, not that the call succeeded: calls with bad arguments
    // return true as well, and their error goes out through the responder.
    ASSERT_TRUE(table.dispatch({}, c.command, c.args, responder, task_runner()));
    EXPECT_TRUE(responder.answered());
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0], c.expected);
    EXPECT_EQ(body_runs, c.expected.contains("ok") ? 1 : 0);
  }
}

TEST(Dispatch, ANonStringValueIsRejectedWithTheReadersTypeError) {
  // The body would ask for productId, which this table does not declare, but every value below is
  // turned down before the body runs.
  const CommandTable table{{"shop", {"game"}, RunsOn::UiThread, echo}};
  // The values are JSON text, so the parser picks the number type. 18446744073709551615 is the
  // largest unsigned 64-bit integer and stays an integer; one more becomes a floating point value
  // and loses digits. Floating point values keep a decimal point up to 1e15 and turn to an
  // exponent at 1e16; among the small ones 0.00001 is still written out and 1e-7 is not.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"5.0", "floating point `5.0`"},
      {"-0.25", "floating point `-0.25`"},
      {"1e2", "floating point `100.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1e21", "floating point `1e21`"},
      {"1.25e300", "floating point `1.25e300`"},
      {"0.0001", "floating point `0.0001`"},
      {"0.00001", "floating point `0.00001`"},
      {"1e-7", "floating point `1e-7`"},
      {"0.0", "floating point `0.0`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
      {"[\"quenthara\"]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [value, found] : cases) {
    SCOPED_TRACE(value);
    Replies replies;
    Responder responder = replies.responder();
    auto args = nlohmann::json::parse(std::string("{\"game\": ") + value + "}");
    ASSERT_TRUE(table.dispatch({}, "shop", args, responder, task_runner()));
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0], error(std::string("invalid args `game` for command `shop`: invalid type: ") +
                                          found + ", expected a string"));
  }
}

TEST(Dispatch, OnlyTheExactNameIsFoundAndAMissIsLeftToTheCaller) {
  // The last name is the real one, 15 characters, plus a zero byte. The explicit length of 16
  // keeps that byte; built from the bare literal, the string would end before it and match the
  // command.
  for (const std::string& name :
       std::vector<std::string>{"Launcher_update", "LAUNCHER_UPDATE", "launcher_update ", " launcher_update",
                                "launcher_updat", "launcher-update", "", std::string("launcher_update\0", 16)}) {
    SCOPED_TRACE(name);
    Replies replies;
    Responder responder = replies.responder();
    // On a miss the responder is left unanswered and still belongs to the caller, who can then
    // send a reply of its own, as the end of the loop does.
    EXPECT_FALSE(dispatch_command({}, name, nlohmann::json::object(), responder));
    EXPECT_FALSE(responder.answered());
    EXPECT_TRUE(replies.replies().empty());
    responder.reject("Command " + name + " not found");  // what the shell does
  }
}

TEST(Dispatch, LauncherUpdateAnswersBeforeDispatchReturns) {
  CommandContext context;
  // A state that has not been set yet makes the command answer null.
  context.state = std::make_shared<UpdateState>();
  Replies replies;
  {
    Responder responder = replies.responder();
    ASSERT_TRUE(dispatch_command(context, "launcher_update", nlohmann::json::object(), responder));
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].dump(), R"({"ok":null})");
  }
  // The context shares this state by pointer, so the next dispatch sees the change without a new
  // context.
  context.state->set({UpdatePhase::Phase::Waiting, "0.2.0"});
  // Neither an unused key nor a bytes payload matters to this command: both calls get the same
  // reply, and its phase comes from the state, not from the 3 sent here.
  for (const CommandArgs& args :
       {CommandArgs(nlohmann::json{{"phase", 3}}), CommandArgs(std::vector<std::uint8_t>{7})}) {
    Responder responder = replies.responder();
    ASSERT_TRUE(dispatch_command(context, "launcher_update", args, responder));
  }
  const auto all = replies.replies();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].dump(), R"({"ok":{"phase":"waiting","version":"0.2.0"}})");
  EXPECT_EQ(all[2], all[1]);
  for (auto id : replies.threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Dispatch, ATaskAnswersOnceFromAThreadOfItsOwn) {
  Replies replies;
  // Keeps the body blocked until the test lets it go, which makes the checks after dispatch
  // independent of timing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs = 0;
  {
    TaskRunner runner;
    const CommandTable table{
        {"install_game", {"game"}, RunsOn::Task, [&](const CommandContext&, const PageArgs& a) -> CommandReply {
           ++runs;
           released.wait();
           NUVREK_TRY(game, a.text("game"));
           return ojson(game);
         }}};
    Responder responder = replies.responder();
    ASSERT_TRUE(table.dispatch({}, "install_game", nlohmann::json{{"game", "quenthara"}}, responder, runner));
    // dispatch returned while the body is still blocked: nothing has been answered yet.
    EXPECT_TRUE(responder.answered());  // moved into the task
    // These checks are EXPECT and not ASSERT for a reason: returning before the promise is set
    // would leave the body blocked while the runner's destructor waits for it, and the test would
    // hang.
    EXPECT_TRUE(replies.replies().empty());
    release.set_value();
    replies.wait_for(1);
  }  // the runner waits for its threads here
  // Read after the runner has finished its threads, so a second run or a second reply would show
  // up in these counts.
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(replies.replies().size(), 1u);
  EXPECT_EQ(replies.replies()[0], ok("quenthara"));
  EXPECT_NE(replies.threads()[0], std::this_thread::get_id());
}

TEST(Dispatch, TasksDoNotWaitForEachOther) {
  // Every body waits until all of them have started: only a thread per task lets this finish.
  constexpr int CALLS = 24;
  Replies replies;
  {
    TaskRunner runner;
    // With 23 shared threads, 23 bodies would block here and the 24th would not get to start, so
    // the latch would stay closed.
    std::latch all_started(CALLS);
    const CommandTable table{{"library", {}, RunsOn::Task, [&](const CommandContext&, const PageArgs&) {
                                all_started.arrive_and_wait();
                                return CommandReply(ojson(true));
                              }}};
    for (int i = 0; i < CALLS; ++i) {
      Responder responder = replies.responder();
      ASSERT_TRUE(table.dispatch({}, "library", nlohmann::json::object(), responder, runner));
    }
    // The latch is declared after the runner and so is destroyed before the runner waits for its
    // threads. A reply is sent after its body returns, so 24 replies mean that no body is still
    // using the latch.
    replies.wait_for(CALLS);
  }
  const auto all = replies.replies();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(CALLS));
  for (const auto& reply : all) EXPECT_EQ(reply, ok(true));
}

TEST(Dispatch, FailuresOfABodyRejectTheCall) {
  // The what() text of a standard exception becomes the error reply. The thrown int below carries
  // no text and gives "unknown error".
  const auto throws_std = [](const CommandContext&, const PageArgs&) -> CommandReply {
    throw std::runtime_error("disk on fire");
  };
  const auto throws_other = [](const CommandContext&, const PageArgs&) -> CommandReply { throw 42; };
  const auto undeclared_key = [](const CommandContext&, const PageArgs& a) -> CommandReply {
    // Its table entry declares game and not dir, so text() fails even though the call has
    // arguments, and NUVREK_TRY returns that error as the reply of the body.
    NUVREK_TRY(dir, a.text("dir"));
    return ojson(dir);
  };
  const auto fails = [](const CommandContext&, const PageArgs&) -> CommandReply {
    return fail("You're signed out. Sign in to continue.");
  };
  // Both ways of running must give the same replies. On a task this also shows that exceptions are
  // caught there, since one that leaves a thread's function ends the whole process.
  for (RunsOn runs : {RunsOn::UiThread, RunsOn::Task}) {
    SCOPED_TRACE(runs == RunsOn::Task ? "task" : "ui thread");
    Replies replies;
    {
      TaskRunner runner;
      const CommandTable table{
          {"a", {}, runs, throws_std},
          {"b", {}, runs, throws_other},
          {"c", {"game"}, runs, undeclared_key},
          {"d", {}, runs, fails},
      };
      std::size_t sent = 0;
      for (const char* name : {"a", "b", "c", "d"}) {
        Responder responder = replies.responder();
        ASSERT_TRUE(table.dispatch({}, name, nlohmann::json{{"game", "q"}}, responder, runner));
        replies.wait_for(++sent);  // one at a time, so the replies keep their order
      }
    }
    const std::vector<ojson> expected = {error("disk on fire"), error("unknown error"),
                                         error("the command takes no argument dir"),
                                         error("You're signed out. Sign in to continue.")};
    EXPECT_EQ(replies.replies(), expected);
  }
}

TEST(PageArgs, AKeyNotDeclaredOrAskedAsAnotherKindIsAnError) {
  // The null under "with" counts as a declared key: optional_text gives nullopt for it, whereas a
  // key that is not in the list is an error.
  const PageArgs args(
      {{"game", "quenthara"}, {"with", nullptr}, {"eventId", 7u}, {"options", nlohmann::json{{"directory", true}}}});
  EXPECT_EQ(args.text("game").value(), "quenthara");
  EXPECT_EQ(args.optional_text("with").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("game").value(), "quenthara");
  EXPECT_EQ(args.u32("eventId").value(), 7u);
  EXPECT_EQ(args.object("options").value(), (nlohmann::json{{"directory", true}}));

  // Generic because the getters return different result types. A value taken by mistake turns into
  // "(taken)", which matches none of the expected texts, so the case fails with a readable
  // difference.
  const auto error_of = [](const auto& taken) { return taken.ok() ? std::string("(taken)") : taken.error(); };
  const struct {
    std::string error;
    const char* expected;
  } cases[] = {
      {error_of(args.text("dir")), "the command takes no argument dir"},
      {error_of(args.u32("dir")), "the command takes no argument dir"},
      {error_of(args.text("eventId")), "argument eventId is not a text"},
      {error_of(args.optional_text("options")), "argument options is not a text"},
      {error_of(args.u32("game")), "argument game is not a u32"},
      {error_of(args.object("game")), "argument game is not an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  Replies replies;
  { Responder dropped = replies.responder(); }
  {
    Responder twice = replies.responder();
    // The first answer wins: the reject and the second resolve are ignored, and the destructor
    // adds nothing, so this block leaves ok(1) alone.
    twice.resolve(1);
    twice.reject("late");
    twice.resolve(2);
  }
  {
    Responder first = replies.responder();
    Responder moved = std::move(first);
    EXPECT_TRUE(first.answered());  // a moved-from responder sends nothing on destruction
    moved.answer(CommandReply(ojson("moved")));
  }
  {
    Responder target = replies.responder();
    Responder source = replies.responder();
    // Two responders give two replies here: the dropped-call text during the assignment, then
    // "kept". The moved-from source adds none.
    target = std::move(source);  // the call target held is dropped, so it rejects
    target.resolve("kept");
  }
  {
    // Dropped on another thread, as a task that forgets its responder would.
    Responder responder = replies.responder();
    // The join returns after the thread has ended, so the reply sent from there is recorded before
    // the comparison below.
    std::thread([r = std::move(responder)] {}).join();
  }
  const std::vector<ojson> expected = {
      error(std::string(DROPPED_CALL_TEXT)), ok(1),      ok("moved"),
      error(std::string(DROPPED_CALL_TEXT)), ok("kept"), error(std::string(DROPPED_CALL_TEXT))};
  EXPECT_EQ(replies.replies(), expected);
}

TEST(Dispatch, TheTableRefusesASecondCommandOfTheSameName) {
  CommandTable table;
  EXPECT_TRUE(table.add({"shop", {"game"}, RunsOn::Task, echo}));
  // Differs from the first entry in its keys and in where it runs, so the lookup below can tell
  // which of the two the table kept.
  EXPECT_FALSE(table.add({"shop", {}, RunsOn::UiThread, echo}));
  // ASSERT stops the test here, because the next line dereferences the pointer.
  ASSERT_NE(table.find("shop"), nullptr);
  EXPECT_EQ(table.find("shop")->runs, RunsOn::Task);
  EXPECT_EQ(table.find("Shop"), nullptr);
}

}  // namespace
}  // namespace nuvrek
