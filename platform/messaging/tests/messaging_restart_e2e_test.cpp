// Results of asynchronous calls outlive the web server: stopping and
// starting the stack keeps them, and a call still running when the server
// stops finishes and is stored.
#include "msg_client.h"
#include "process.h"
#include "stack_env.h"

#include <gtest/gtest.h>

using namespace msgtest;

namespace {

// Runs one command of the stack script and fails the test, with the script's output, on a nonzero
// exit. ASSERT_EQ returns from the enclosing function, so this helper must return void.
void stack(const char* command) {
    kalvor_test::ProcessOptions options;
    options.env = {{"KALVOR_BUILD_DIR", KALVOR_TEST_BUILD_DIR}};
    kalvor_test::ProcessResult r =
        kalvor_test::run({std::string(KALVOR_TEST_SOURCE_DIR) + "/platform/stack/stack", command}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

TEST(MessagingStore, ResultsSurviveAWebServerRestart) {
    const std::string server = kalvor_test::messaging_url();
    // The ttl of 300 s has to cover the restart, since an expired call answers with a fault
    // instead of its result.
    Header async{true, true, 300, -1, {}};
    Envelope done_req = request(kTestNs, "Add", {{"A", 40}, {"B", 2}}, async);
    Answer done = send(server, done_req.get());
    double sum = 0;
    // Collecting the sum here proves the call finished before the stop.
    ASSERT_TRUE(
        result_value(wait_for_result(server, done.env.get()).env.get(), "AddResponse", "Result", sum));
    Envelope running_req = request(kTestNs, "Sleep", {{"seconds", 2}}, async);
    Answer running = send(server, running_req.get());
    ASSERT_EQ(header_message_id(running.env.get()).size(), 32u) << fault_string(running.env.get());

    stack("down");
    stack("up");

    // Cleared so that the 42 checked below cannot be left over from the first collection.
    sum = 0;
    // Sent once, without waiting, because this result already existed before the restart.
    Answer after = send(server, done.env.get());
    EXPECT_TRUE(result_value(after.env.get(), "AddResponse", "Result", sum)) << fault_string(after.env.get());
    EXPECT_EQ(sum, 42);
    Answer late = wait_for_result(server, running.env.get());
    EXPECT_EQ(kalvor::local_name(kalvor::first_body_block(late.env.get())), "SleepResponse")
        << fault_string(late.env.get());
}

}  // namespace
