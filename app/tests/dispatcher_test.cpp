/*
 * Sends requests through the command dispatcher with a table of small test commands and compares
 * the exact texts that come back. A request has its arguments decoded in the order of the table,
 * then reaches a handler together with the shared AppState and the live state; a result, a refusal
 * or an exception all end as an Answer. Commands flagged as asynchronous run as tasks, so a test
 * that starts them with invoke has to call wait_idle before it reads the answers. The state is new
 * for each test, because a lock marked by a failed holder stays marked. Only the handler counter
 * is shared, so it is compared before and after a call.
 */
#include "brundax/app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brundax/app/command_runner.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/runtime.hpp"

using namespace brundax::app;
using nlohmann::json;

namespace {

// Writes the decoded arguments back as JSON, so a test sees what the handler got.
Answer echo(Args& args, AppState&, live::Live&) {
    // The kind of an argument is not known here, so the accessors are tried in turn. A wrong one
    // throws bad_variant_access and the next is tried; the file list comes last and has no catch
    // around it.
    json out = json::array();
    for (std::size_t i = 0; i < args.size(); ++i) {
        try {
            out.push_back(args.index(i));
            continue;
        } catch (const std::bad_variant_access&) {
        }
        try {
            out.push_back(args.text(i));
            continue;
        } catch (const std::bad_variant_access&) {
        }
        try {
            auto& t = args.optional_text(i);
            out.push_back(t ? json(*t) : json("<none>"));
            continue;
        } catch (const std::bad_variant_access&) {
        }
        json files = json::array();
        // Each name and text become a two-element array, so a.hsc with "(x)" comes out as
        // ["a.hsc","(x)"].
        for (auto& [name, text] : args.files(i)) files.push_back({name, text});
        out.push_back(files);
    }
    return out.dump();
}

// Atomic because asynchronous commands run their handlers on other threads.
std::atomic<int> g_handler_runs{0};

Answer counted_echo(Args& args, AppState& s, live::Live& l) {
    // Counted before anything can throw, so an unchanged counter proves that the handler was not
    // entered.
    ++g_handler_runs;
    return echo(args, s, l);
}

std::vector<CommandSpec> test_table() {
    using K = ArgKind;
    // A row holds the name, the arguments, the asynchronous flag and the handler. The order of the
    // arguments matters: decoding stops at the first failure, so it decides which key an error
    // names.
    return {
        {"detect_install", {}, false, counted_echo},
        {"read_tag", {{"index", K::Index}}, false, counted_echo},
        {"read_tag_bytes", {{"index", K::Index}, {"limit", K::Limit}}, false, counted_echo},
        {"set_field", {{"index", K::Index}, {"path", K::Text}, {"value", K::Text}}, false, counted_echo},
        {"project_revert", {{"group", K::Text}, {"tag", K::Text}, {"field", K::OptionalText}}, false, counted_echo},
        {"compile_scripts", {{"index", K::Index}, {"files", K::FileList}}, false, counted_echo},
        {"live_poke", {{"index", K::Index}, {"path", K::Text}, {"value", K::Text}}, true, counted_echo},
        {"fails_plainly", {}, false, [](Args&, AppState&, live::Live&) -> Answer {
             return brundax::unexpected(std::string("no installation is open"));
         }},
        // Throws while holding the work lock: the lock must come out marked.
        {"throws_in_work", {}, false, [](Args&, AppState& state, live::Live&) -> Answer {
             // lock() gives an error instead of a guard once an earlier holder has failed. Each
             // handler checks this before using the value and passes the text on as its own
             // refusal.
             auto work = state.work.lock();
             if (!work) return brundax::unexpected(work.error());
             (*work)->edits[{"weap", "a"}].push_back({"f", "1"});
             // The exception leaves while the guard is alive and after `edits` has been changed,
             // so the value may be half done. This is the situation the mark exists for.
             throw std::runtime_error("handler broke while holding the work lock");
         }},
        // Runs out of memory while reading under both locks, and while changing
        // the saved work: only the holder that could change its value marks it.
        {"runs_out_reading", {}, false, [](Args&, AppState& state, live::Live&) -> Answer {
             auto install = state.install.read();
             if (!install) return brundax::unexpected(install.error());
             // The guard came from read(), which cannot change the value, so unwinding through it
             // must leave the lock unmarked.
             throw std::bad_alloc();
         }},
        {"runs_out_reading_work", {}, true, [](Args&, AppState& state, live::Live&) -> Answer {
             auto work = state.work.read();
             if (!work) return brundax::unexpected(work.error());
             // The exception is thrown on the blocking pool and raised again here, in the task
             // that holds the read guard. The return below is there for the handler's type and is
             // not reached.
             Runtime::get().run_blocking([]() -> int { throw std::bad_alloc(); });
             return std::string("null");
         }},
        {"needs_work", {}, false, [](Args&, AppState& state, live::Live&) -> Answer {
             auto work = state.work.lock();
             if (!work) return brundax::unexpected(work.error());
             // Shows two things at once: a number means that the lock is usable, and 0 that no
             // edit was left behind.
             return std::to_string((*work)->edits.size());
         }},
        {"needs_install", {}, false, [](Args&, AppState& state, live::Live&) -> Answer {
             // Takes the lock for changing although it only looks, so it reports a mark left by an
             // earlier command.
             auto install = state.install.lock();
             if (!install) return brundax::unexpected(install.error());
             // The first star takes the guard out of the result and the second reaches the value,
             // which is tested for being present. No test opens an installation, so "false" is the
             // expected answer.
             return std::string(**install ? "true" : "false");
         }},
        {"async_throws", {}, true, [](Args&, AppState&, live::Live& live) -> Answer {
             // The guard stays alive across the blocking call below. The pool's exception
             // therefore unwinds through it and marks the cache lock.
             auto cache = live.inner->cache.lock();
             if (!cache) return brundax::unexpected(cache.error());
             // The heavy part runs on the blocking pool; its failure comes back here.
             Runtime::get().run_blocking([]() -> int { throw std::runtime_error("scan failed"); });
             return std::string("null");
         }},
        {"live_cache", {}, true, [](Args&, AppState&, live::Live& live) -> Answer {
             auto cache = live.inner->cache.lock();
             if (!cache) return brundax::unexpected(cache.error());
             // The pool returns 41 and the task adds 1, so the answer 42 shows that the value
             // travelled back from the pool into the task.
             return std::to_string(Runtime::get().run_blocking([] { return 41; }) + 1);
         }},
    };
}

// The dispatcher is built from the two members before it, and members are initialised in the order
// of declaration, so it has to stay last.
struct Fixture : ::testing::Test {
    AppState state;
    live::Live live = live::create_live_state();
    Dispatcher dispatcher{test_table(), state, live};

    Answer call(std::string_view name, const std::string& args_json) {
        // invoke_sync waits for asynchronous commands as well, so a test can use one helper for
        // both kinds. Argument text that is not JSON throws here, before the dispatcher is
        // involved.
        return dispatcher.invoke_sync(name, json::parse(args_json));
    }
};

struct Case {
    const char* name;
    const char* args;
    const char* ok;     // expected success JSON, or null
    const char* error;  // expected error text, or null
};

}  // namespace

using DispatchTable = Fixture;

TEST_F(DispatchTable, DecodesArgumentsOrAnswersTheFirstFailure) {
    // The boundaries matter most. 18446744073709551615 is the largest 64-bit value and passes; one
    // more no longer fits, is parsed as floating point and is refused as such, and so is 3.0
    // although it is whole. A negative integer is an invalid value, while another JSON type is an
    // invalid type. The error texts are compared in full, so changing their wording breaks these
    // rows.
    const Case cases[] = {
        // missing keys: the first in the command's order, only
        {"read_tag", "{}", nullptr,
         "invalid args `index` for command `read_tag`: command read_tag missing required key index"},
        {"set_field", R"({"index": 2})", nullptr,
         "invalid args `path` for command `set_field`: command set_field missing required key path"},
        {"set_field", R"({"path": 5})", nullptr,
         "invalid args `index` for command `set_field`: command set_field missing required key index"},
        // an arguments value that is not an object has no members
        {"read_tag", "[1]", nullptr,
         "invalid args `index` for command `read_tag`: command read_tag missing required key index"},
        {"read_tag", "null", nullptr,
         "invalid args `index` for command `read_tag`: command read_tag missing required key index"},
        // unsigned integers
        {"read_tag", R"({"index": 0})", "[0]", nullptr},
        {"read_tag", R"({"index": 18446744073709551615})", "[18446744073709551615]", nullptr},
        {"read_tag", R"({"index": -1})", nullptr,
         "invalid args `index` for command `read_tag`: invalid value: integer `-1`, expected u64"},
        {"read_tag", R"({"index": 1.5})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: floating point `1.5`, expected u64"},
        {"read_tag", R"({"index": 3.0})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: floating point `3.0`, expected u64"},
        {"read_tag", R"({"index": 1e3})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: floating point `1000.0`, expected u64"},
        {"read_tag", R"({"index": 18446744073709551616})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"read_tag", R"({"index": -2.5e-7})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: floating point `-0.00000025`, expected u64"},
        {"read_tag", R"({"index": "3"})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: string \"3\", expected u64"},
        {"read_tag", R"({"index": null})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: null, expected u64"},
        {"read_tag", R"({"index": true})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: boolean `true`, expected u64"},
        {"read_tag", R"({"index": [1]})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: sequence, expected u64"},
        {"read_tag", R"({"index": {}})", nullptr,
         "invalid args `index` for command `read_tag`: invalid type: map, expected u64"},
        {"read_tag_bytes", R"({"index": 1, "limit": -4})", nullptr,
         "invalid args `limit` for command `read_tag_bytes`: invalid value: integer `-4`, expected u64"},
        // texts: empty accepted, null and numbers refused, extra members ignored
        {"set_field", R"({"index": 1, "path": "", "value": "x", "extra": [1, 2]})", R"([1,"","x"])", nullptr},
        {"set_field", R"({"index": 1, "path": null, "value": "x"})", nullptr,
         "invalid args `path` for command `set_field`: invalid type: null, expected a string"},
        {"set_field", R"({"index": 1, "path": "a", "value": 7})", nullptr,
         "invalid args `value` for command `set_field`: invalid type: integer `7`, expected a string"},
        // optional text: absent and null both give no text
        {"project_revert", R"({"group": "weap", "tag": "t"})", R"(["weap","t","<none>"])", nullptr},
        {"project_revert", R"({"group": "weap", "tag": "t", "field": null})", R"(["weap","t","<none>"])", nullptr},
        {"project_revert", R"({"group": "weap", "tag": "t", "field": "a.b"})", R"(["weap","t","a.b"])", nullptr},
        {"project_revert", R"({"group": "weap", "tag": "t", "field": false})", nullptr,
         "invalid args `field` for command `project_revert`: invalid type: boolean `false`, expected a string"},
        // file lists
        {"compile_scripts", R"j({"index": 0, "files": [["a.hsc", "(x)"], ["b.hsc", ""]]})j",
         R"j([0,[["a.hsc","(x)"],["b.hsc",""]]])j", nullptr},
        {"compile_scripts", R"({"index": 0, "files": []})", "[0,[]]", nullptr},
        {"compile_scripts", R"({"index": 0, "files": "a.hsc"})", nullptr,
         "invalid args `files` for command `compile_scripts`: invalid type: string \"a.hsc\", expected a sequence"},
        {"compile_scripts", R"({"index": 0, "files": [["a.hsc"]]})", nullptr,
         "invalid args `files` for command `compile_scripts`: invalid length 1, expected a tuple of size 2"},
        {"compile_scripts", R"({"index": 0, "files": [["a", "b", "c"]]})", nullptr,
         "invalid args `files` for command `compile_scripts`: invalid length 3, expected fewer elements in array"},
        {"compile_scripts", R"({"index": 0, "files": [["a", 1]]})", nullptr,
         "invalid args `files` for command `compile_scripts`: invalid type: integer `1`, expected a string"},
        {"compile_scripts", R"({"index": 0, "files": [{"a": "b"}]})", nullptr,
         "invalid args `files` for command `compile_scripts`: invalid type: map, expected a tuple of size 2"},
        // a command without arguments ignores what it is sent
        {"detect_install", R"({"index": -1, "x": null})", "[]", nullptr},
        {"detect_install", "7", "[]", nullptr},
        // names match exactly: case, blanks and prefixes count
        {"Read_tag", R"({"index": 1})", nullptr, "Command Read_tag not found"},
        {"read_tag ", R"({"index": 1})", nullptr, "Command read_tag  not found"},
        {"read_ta", R"({"index": 1})", nullptr, "Command read_ta not found"},
        {"", "{}", nullptr, "Command  not found"},
        // handler errors pass unchanged
        {"fails_plainly", "{}", nullptr, "no installation is open"},
        // asynchronous commands decode inside their task, with the same texts
        {"live_poke", R"({"path": "a", "value": "1"})", nullptr,
         "invalid args `index` for command `live_poke`: command live_poke missing required key index"},
        {"live_poke", R"({"index": 1.5, "path": "a", "value": "1"})", nullptr,
         "invalid args `index` for command `live_poke`: invalid type: floating point `1.5`, expected u64"},
        {"live_poke", R"({"index": 4, "path": "a.b[2]", "value": "1"})", R"([4,"a.b[2]","1"])", nullptr},
    };
    for (const Case& c : cases) {
        // Failures inside the loop point at the same source line, so the command and its arguments
        // are added to the message.
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        int runs_before = g_handler_runs;
        Answer a = call(c.name, c.args);
        if (c.ok) {
            // The check must stop the test here, because the next line dereferences the answer. It
            // also ends the loop, so rows after a failed one are not run.
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ(*a, c.ok);
        } else {
            ASSERT_FALSE(a.has_value()) << *a;
            EXPECT_EQ(a.error(), c.error);
            // Decoding must be finished before the handler starts; otherwise a command could act
            // on part of its arguments. Other errors are left out, since a handler may have run
            // for them.
            if (std::string_view(c.error).starts_with("invalid args")) EXPECT_EQ(g_handler_runs, runs_before);
        }
    }
}

TEST_F(DispatchTable, UnknownNameIsNotHandledAndLeavesTheResponderOpen) {
    bool answered = false;
    // The flag shows whether the callback ran, separately from what the responder says about
    // itself.
    Responder r([&](Answer) { answered = true; });
    // False tells the caller that the name is unknown and that the request is still the caller's
    // to answer.
    EXPECT_FALSE(dispatcher.invoke_handler("readtag", json::object(), r));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(r.answered());
    // Answering proves that the responder is still usable. It also happens before `r` is
    // destroyed, so no lost-request answer follows.
    r.fail("x");
    EXPECT_TRUE(answered);
}

TEST_F(DispatchTable, BytesPayloadIsRefusedByKey) {
    // The payload has no keys to look up, so decoding fails at the first argument, whatever the
    // bytes contain.
    Answer a = dispatcher.invoke_sync("read_tag", RawBytes{{1, 2, 3}});
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(),
              "invalid args `index` for command `read_tag`: command read_tag expected a value for key index "
              "but the IPC call used a bytes payload");
    // Even an optional argument needs a value then.
    a = dispatcher.invoke_sync("project_revert", RawBytes{});
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(),
              "invalid args `group` for command `project_revert`: command project_revert expected a value for key "
              "group but the IPC call used a bytes payload");
    // A command without arguments does not care.
    EXPECT_TRUE(dispatcher.invoke_sync("detect_install", RawBytes{}).has_value());
}

TEST_F(DispatchTable, AsyncCommandReturnsAtOnceAndAnswersOnceFromItsTask) {
    // The callback runs on a task's thread. `got` is therefore written under `m`, and the counter
    // is atomic so it can be read without the lock.
    std::atomic<int> answers{0};
    std::string got;
    std::mutex m;
    std::condition_variable cv;
    bool handled = false;
    {
        Responder r([&](Answer a) {
            std::lock_guard lock(m);
            got = a ? *a : "error: " + a.error();
            ++answers;
            cv.notify_all();
        });
        handled = dispatcher.invoke_handler("live_cache", json::object(), r);
        // The task now owns the duty to answer, so the emptied `r` must count as answered.
        // Otherwise leaving this block would send a lost-request answer as well.
        EXPECT_TRUE(r.answered()) << "the responder moved into the task";
    }
    EXPECT_TRUE(handled);
    std::unique_lock lock(m);
    // The task may have answered before this line is reached. The predicate is checked first, so a
    // notification sent earlier is not waited for in vain.
    cv.wait(lock, [&] { return answers > 0; });
    // The lock has to be released before wait_idle: a callback that still needed `m` would block
    // its task, and wait_idle would wait for it for ever.
    lock.unlock();
    // Waking up shows that one answer came. Waiting for the task to end gives a second one the
    // chance to arrive, so the count below means exactly one.
    Dispatcher::wait_idle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(got, "42");
    EXPECT_TRUE(Runtime::started());
    EXPECT_GE(Runtime::get().worker_count(), 1u);
}

TEST_F(DispatchTable, ManyAsyncRequestsEachAnswerExactlyOnce) {
    constexpr int n = 64;
    std::mutex m;
    std::multiset<std::string> got;
    for (int i = 0; i < n; ++i) {
        json args = {{"index", i}, {"path", "p"}, {"value", "v"}};
        // i = 0, 4, ... 60 lose their index, which makes 16 of the 64 requests fail in decoding
        // while the other 48 reach the handler.
        if (i % 4 == 0) args.erase("index");
        // The callback holds references to `m` and `got`, so wait_idle has to be called before
        // this function returns.
        dispatcher.invoke("live_poke", args, Responder([&](Answer a) {
                              std::lock_guard lock(m);
                              got.insert(a ? *a : a.error());
                          }));
    }
    Dispatcher::wait_idle();
    // Tasks finish in no fixed order and the 16 refusals are alike, so a multiset is used: it
    // ignores order but keeps duplicates.
    EXPECT_EQ(got.size(), std::size_t(n));
    EXPECT_EQ(got.count("invalid args `index` for command `live_poke`: command live_poke missing required key index"),
              std::size_t(n / 4));
    // Since 5 is not a multiple of 4, this request kept its index; finding it once shows that
    // arguments were not mixed up between tasks.
    EXPECT_EQ(got.count(R"([5,"p","v"])"), 1u);
}

TEST_F(DispatchTable, ThrowingHandlerIsAnsweredAndPoisonsOnlyItsLock) {
    // The lock works and holds no edits before the failure, so the refusals below come from the
    // throwing command.
    EXPECT_EQ(*call("needs_work", "{}"), "0");
    Answer a = call("throws_in_work", "{}");
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), "handler broke while holding the work lock");
    // Asked twice because reporting the mark must not clear it.
    for (int i = 0; i < 2; ++i) {
        Answer again = call("needs_work", "{}");
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // The other lock and lock-free commands keep working.
    EXPECT_EQ(*call("needs_install", "{}"), "false");
    EXPECT_EQ(*call("detect_install", "{}"), "[]");
}

TEST_F(DispatchTable, RunningOutOfMemoryIsARefusalAndLeavesWhatWasOnlyReadUnmarked) {
    // The first command is synchronous and the second a task whose failure starts on the blocking
    // pool. Both must end in the same text, with the command's own name in it.
    for (const char* name : {"runs_out_reading", "runs_out_reading_work"}) {
        Answer a = call(name, "{}");
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error(), "not enough memory to finish " + std::string(name) + "; the command was stopped");
    }
    // marked() is read directly, and the commands after it confirm that both locks can still be
    // taken for changing.
    EXPECT_FALSE(state.install.marked());
    EXPECT_FALSE(state.work.marked());
    EXPECT_EQ(*call("needs_install", "{}"), "false");
    EXPECT_EQ(*call("needs_work", "{}"), "0");
    // The same refusal is provoked once more after the lock was used, to show that a repeated
    // failure leaves no mark either.
    EXPECT_FALSE(call("runs_out_reading", "{}").has_value());
    EXPECT_EQ(*call("needs_install", "{}"), "false");
}

TEST_F(DispatchTable, AsyncTaskFailureInBlockingWorkIsAnsweredAndMarksTheLiveLock) {
    Answer a = call("async_throws", "{}");
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), "scan failed");
    // Another command that needs the cache is refused, so the mark belongs to the lock and not to
    // the request that failed.
    Answer again = call("live_cache", "{}");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    // A fresh live state is unaffected.
    EXPECT_FALSE(live.inner->pid.marked());
}

TEST(Responder, AnswersOnceAndReportsALostRequest) {
    std::vector<std::string> got;
    // Errors get the prefix "E:" so that one list can hold both kinds of answer in the order they
    // came.
    auto sink = [&](Answer a) { got.push_back(a ? *a : "E:" + a.error()); };
    {
        Responder r(sink);
        r.ok("1");
        // The first answer stands and a later one is dropped without an error.
        r.fail("late");
        // Moving carries the answered state along, so neither object sends anything when the block
        // ends.
        Responder moved = std::move(r);
        EXPECT_TRUE(moved.answered());
    }
    { Responder dropped(sink); }
    // Two entries remain from two responders: the first answer of the used one, and the text sent
    // by the destructor of the one that was never answered.
    EXPECT_EQ(got, (std::vector<std::string>{"1", std::string("E:") + kLostAnswer}));
}

TEST(CommandTable, NamesAreUniqueAndTableIsWellFormed) {
    std::set<std::string_view> names;
    // This walks the program's real table, not the test table above, so a badly registered command
    // fails here before anyone calls it.
    for (const CommandSpec& c : command_table()) {
        EXPECT_TRUE(names.insert(c.name).second) << "registered twice: " << c.name;
        // Exactly one handler; one that answers later runs as an asynchronous task.
        EXPECT_NE(static_cast<bool>(c.run), static_cast<bool>(c.deferred)) << c.name;
        // Reads as an implication: a deferred handler requires the asynchronous flag. The next
        // check does the same for `accept`.
        EXPECT_TRUE(c.async || !c.deferred) << c.name;
        EXPECT_TRUE(c.async || !c.accept) << c.name << ": only a task runs after its request was accepted";
        std::set<std::string_view> keys;
        // Arguments are looked up by key, so two with the same key would both receive the same
        // value.
        for (const ArgSpec& a : c.args) EXPECT_TRUE(keys.insert(a.key).second) << c.name << " " << a.key;
    }
}

TEST_F(DispatchTable, CommandRunnerAnswersEachLineAndWaitsForTasks) {
    // Five requests and one blank line, which gets no answer. "{oops" is not JSON, while {"cmd":5}
    // is JSON of the wrong shape, and the two have different error texts.
    std::istringstream in(
        R"({"cmd":"read_tag","args":{"index":3},"id":1})"
        "\n\n"
        R"({"cmd":"live_cache","id":"late"})"
        "\n"
        R"({"cmd":"nope"})"
        "\n"
        "{oops\n"
        R"({"cmd":5})"
        "\n");
    std::vector<std::string> lines;
    // The sink appends without a lock, so the runner must not call it from two threads at once. It
    // must also return only after the task has answered, because `lines` is read straight
    // afterwards.
    run_command_lines(in, dispatcher, [&](std::string_view l) { lines.emplace_back(l); });
    // The answer of the task may land anywhere among the others, so the contents are compared
    // without order. The id is returned as it was sent, number or text, and left out where there
    // was none.
    std::multiset<std::string> got(lines.begin(), lines.end());
    std::multiset<std::string> want{
        R"({"id":1,"ok":[3]})",
        R"({"id":"late","ok":42})",
        R"({"error":"Command nope not found"})",
        R"({"error":"invalid request: the line is not JSON"})",
        R"({"error":"invalid request: expected {\"cmd\": NAME, \"args\": {...}}"})",
    };
    EXPECT_EQ(got, want);
    // Synchronous answers keep their input order.
    std::vector<std::string> sync;
    // The task's answer is recognised by its id "late" and removed, since its position is not
    // fixed.
    for (auto& l : lines)
        if (l.find("late") == std::string::npos) sync.push_back(l);
    // The first request was synchronous, so its answer must lead the remaining ones.
    EXPECT_EQ(sync.front(), R"({"id":1,"ok":[3]})");
}
