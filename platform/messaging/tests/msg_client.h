// What the messaging server's tests send and read: requests built the way
// the sample clients build them, and readers for the answers.
#pragma once

#include <kalvor/Kalvor.hpp>
#include <kalvor_build_settings.h>

#include <string>
#include <utility>
#include <vector>

namespace msgtest {

using kalvor::Envelope;

inline const std::string kTestNs = KALVOR_SERVICES_NS("/messaging-test/");
inline const std::string kTransactionNs = KALVOR_TRANSACTION_NS;

// The messaging header block of a request; present = false sends none.
struct Header {
    bool present = true;
    bool async = false;
    int ttl = 80;       // sent with async
    int hopcount = -1;  // -1: no hopcount element
    std::vector<std::string> paths;
    int time_left = -1;  // the forwarder's time_left in ms; -1: none
};

// A request whose body block is method in namespace ns, holding double
// parameters.
Envelope request(const std::string& ns, const std::string& method,
                 const std::vector<std::pair<std::string, double>>& params, const Header& header = {});

// A request as text, for a raw exchange.
std::string text_of(Envelope env);

// A transfer request: TransactionControl naming the endpoints, then one
// TransactionBodyBlock per bank (PaymentRequest, then DepositRequest).
struct Transfer {
    std::string payer, payee, amount = "10";
    std::string bank_a, bank_b;
    bool async = false;
    std::string client_id = "";  // TransactionControl's clientTransactionID; "" sends none
};
Envelope transfer_request(const Transfer& t);

// One exchange through the toolkit's transport.
struct Answer {
    int code = -1;    // the transport's result
    long status = 0;  // HTTP status
    Envelope env;
};
Answer send(const std::string& url, KalvorEnvelope* request);

// Readers ("" / false when absent).
std::string fault_string(KalvorEnvelope* env);
std::string fault_actor(KalvorEnvelope* env);
bool result_value(KalvorEnvelope* env, const char* block, const char* child, double& value);
std::string child_string(KalvorXMLElm* elm, const char* name);
std::string header_message_id(KalvorEnvelope* env);

// Sends an accepted answer back until its result is ready (or time runs
// out) and returns the last answer.
Answer wait_for_result(const std::string& url, KalvorEnvelope* accepted, int seconds = 20);

// What a transaction answer says about one transactionRequestID.
struct Side {
    std::string answer_name;  // PaymentResponse, DepositResponse or Fault
    std::string result, transaction_id, comment, fault;
    bool has_action = false;
    std::string action, action_transaction_id;
};
std::string transaction_result(KalvorEnvelope* env);
Side transaction_side(KalvorEnvelope* env, const std::string& request_id);

// The server at /test-cgi-bin/msgtest_NAME.cgi reads messaging-NAME.conf in
// the stack's state folder. This writes it (the stack's configuration with
// the store STATE/NAME/ROW/messaging.db and the extra lines), sets that
// store up as the stack does, and returns the store's path.
std::string configure_test_server(const std::string& name, const std::string& row, const std::string& lines);

// A raw HTTP exchange with the stack's web server, for requests the toolkit
// would never send.
struct RawReply {
    int status = 0;
    std::string body;
};
RawReply raw_request(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type = "text/xml");

}  // namespace msgtest
