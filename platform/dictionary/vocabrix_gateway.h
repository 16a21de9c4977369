// What the Vocabrix dictionary service answers, apart from SOAP: the search
// conditions it offers, the checks on a search, and the DICT commands that
// answer GetDicList and SearchDicItem.
#pragma once

#include "dict_client.h"
#include "entry_format.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocabrix {

// A search condition: the pair of options a client sends, and the DICT
// strategy it stands for.
struct Condition {
    const char* name;   // shown to the user (UTF-8)
    const char* scope;  // ScopeOption
    const char* match;  // MatchOption
    const char* strategy;
};

// In the order GetDicList lists them; DefSearchOptionIndex 0 is the first.
const std::vector<Condition>& conditions();
// Those a search may use that GetDicList does not list: MatchOption NEAR,
// the headwords nearest the QueryString (one letter added, left out or
// changed: DICT's lev), for a client's "did you mean".
const std::vector<Condition>& unlisted_conditions();

// Largest numbers of items (titles) and of contents one answer carries; a
// request asking for more gets this many.
constexpr int32_t kMaxTitleCount = 100;
constexpr int32_t kMaxContentCount = 50;

// The dictionary server used when KALVOR_DICT_SERVER is not set.
constexpr const char* kDefaultDictServer = "127.0.0.1:2628";

// A request the service answers with a SOAP fault: Client for what the
// caller must change, Server for what went wrong on this side.
class ServiceFault : public std::runtime_error {
public:
    enum Code { Client, Server };
    ServiceFault(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code() const { return code_; }
    const char* code_name() const { return code_ == Client ? "Client" : "Server"; }

private:
    Code code_;
};

struct DictionaryEntry {
    std::string id;                     // the database name
    std::string description;            // dictd's short description
    std::vector<Condition> conditions;  // those the server has a strategy for
};

struct SearchRequest {
    std::string dic_id;
    std::string query;
    std::string scope;
    std::string match;
    int32_t item_index = 0;
    int32_t title_count = 0;
    int32_t content_count = 0;
};

struct FoundItem {
    std::string dic_id;
    std::string item_id;  // the index key, as dictd reports it ("new years eve")
    std::string title;    // the headword as the entry writes it ("New Year's Eve")
    bool with_content = false;
    std::vector<Entry> entries;  // with_content: one per entry of the headword
};

struct SearchResult {
    int32_t total = 0;
    std::vector<FoundItem> items;
};

// Connects to the server in KALVOR_DICT_SERVER (or the default); a server
// that cannot be reached is a Server fault with a clear text.
void connect_from_environment(DictClient& client);

// Every database of the server, in the server's order.
std::vector<DictionaryEntry> list_dictionaries(DictClient& client);

// The condition of a request that can be sent; Client faults for the rest
// (an empty QueryString among them).
const Condition& validate(const SearchRequest& request);

// Checks the request, that its dictionary exists, and runs it: one MATCH,
// then one DEFINE per item listed, which gives its title and contents.
SearchResult search(DictClient& client, const SearchRequest& request);

// Any DICT failure as the fault it is answered with.
ServiceFault fault_for(const DictError& error);

// Text made fit for XML and the toolkit: invalid UTF-8, control characters
// other than tab and line feed, and U+FFFE and U+FFFF become U+FFFD.
std::string clean_text(const std::string& text);

}  // namespace vocabrix
