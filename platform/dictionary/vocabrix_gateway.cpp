/*
 * Turns a search request into DICT commands and gathers the replies in plain structs, and lists
 * the server's databases with the conditions it can serve. The DictClient belongs to the caller
 * and must be connected first, which connect_from_environment does. A search runs validate itself,
 * then asks for the databases, sends one MATCH and a DEFINE for each listed item, in that order on
 * one session. Trouble leaves as a ServiceFault, or as a DictError that the caller maps with
 * fault_for. Texts are handed on uncleaned; clean_text is there for the caller to apply when it
 * writes XML.
 */
#include "vocabrix_gateway.h"

#include <algorithm>
#include <cstdlib>

namespace vocabrix {

namespace {

// dictd keeps a database's own information under headwords such as
// "00-database-info" (or "00databaseinfo"); they are no entries.
bool is_database_info_word(const std::string& word) {
    return word.rfind("00-database", 0) == 0 || word.rfind("00database", 0) == 0;
}

// Both options must match exactly, case included. The pointer leads into the static tables, so it
// stays valid after the call; nullptr means there is no such pair.
const Condition* find_condition(const std::string& scope, const std::string& match) {
    for (const std::vector<Condition>* list : {&conditions(), &unlisted_conditions()})
        for (const Condition& c : *list)
            if (scope == c.scope && match == c.match) return &c;
    return nullptr;
}

void require_count(const char* name, int32_t value) {
    if (value < 0)
        throw ServiceFault(ServiceFault::Client,
                           std::string(name) + " must not be negative (got " + std::to_string(value) + ")");
}

}  // namespace

const std::vector<Condition>& conditions() {
    static const std::vector<Condition> list = {
        {"見出し語が次で始まる", "HEADWORD", "STARTWITH", "prefix"},
        {"見出し語が次で終わる", "HEADWORD", "ENDWITH", "suffix"},
        {"見出し語が次と一致する", "HEADWORD", "EXACT", "exact"},
        {"見出し語が次を含む", "HEADWORD", "CONTAIN", "substring"},
    };
    return list;
}

const std::vector<Condition>& unlisted_conditions() {
    static const std::vector<Condition> list = {
        {"見出し語に近い", "HEADWORD", "NEAR", "lev"},
    };
    return list;
}

void connect_from_environment(DictClient& client) {
    const char* env = std::getenv("KALVOR_DICT_SERVER");
    // A variable that is set but empty counts as not set.
    std::string server = env && *env ? env : kDefaultDictServer;
    try {
        client.connect(server);
    } catch (const DictError& e) {
        throw ServiceFault(ServiceFault::Server,
                           std::string("The dictionary server is unreachable: ") + e.what());
    }
}

// BadArgument means a text could not be sent as a DICT parameter, so the caller has to change it;
// the other kinds count as failures on this side.
ServiceFault fault_for(const DictError& error) {
    if (error.kind() == DictError::BadArgument) return ServiceFault(ServiceFault::Client, error.what());
    return ServiceFault(ServiceFault::Server, std::string("Dictionary server failure: ") + error.what());
}

// Strategies belong to the server and not to a database, so one list is worked out and copied into
// each entry. With prefix as the only strategy, each dictionary offers STARTWITH alone.
std::vector<DictionaryEntry> list_dictionaries(DictClient& client) {
    std::vector<DictStrategy> strategies = client.show_strategies();
    std::vector<Condition> offered;
    for (const Condition& c : conditions())
        if (std::any_of(strategies.begin(), strategies.end(),
                        [&](const DictStrategy& s) { return s.name == c.strategy; }))
            offered.push_back(c);

    std::vector<DictionaryEntry> list;
    for (const DictDatabase& db : client.show_databases()) list.push_back({db.name, db.description, offered});
    return list;
}

// Needs no connection, so a bad request costs no session. The order of the checks decides which
// fault a request with several mistakes gets: counts, DicID, QueryString, condition, quoting.
const Condition& validate(const SearchRequest& request) {
    require_count("ReqItemIndex", request.item_index);
    require_count("ReqItemTitleCount", request.title_count);
    require_count("ReqItemContentCount", request.content_count);
    if (request.dic_id.empty()) throw ServiceFault(ServiceFault::Client, "DicID is missing");
    // dictd cannot take an empty word: a substring MATCH for "" kills the
    // server's child and resets the connection.
    if (request.query.empty()) throw ServiceFault(ServiceFault::Client, "QueryString is missing or empty");
    const Condition* condition = find_condition(request.scope, request.match);
    if (!condition)
        throw ServiceFault(ServiceFault::Client, "Unknown search condition: ScopeOption \"" + request.scope +
                                                     "\" with MatchOption \"" + request.match + "\"");
    try {
        // Called for its exception alone; the quoted text is dropped, as match() is given the
        // plain query.
        DictClient::quote(request.query);
    } catch (const DictError& e) {
        throw ServiceFault(ServiceFault::Client, std::string("QueryString cannot be searched: ") + e.what());
    }
    return *condition;
}

SearchResult search(DictClient& client, const SearchRequest& request) {
    const Condition* condition = &validate(request);
    std::vector<DictDatabase> dbs = client.show_databases();
    // The name must be one of the server's databases: "*" and "!" would
    // search all of them.
    if (std::none_of(dbs.begin(), dbs.end(), [&](const DictDatabase& d) { return d.name == request.dic_id; }))
        throw ServiceFault(ServiceFault::Client, "Unknown DicID: \"" + request.dic_id + "\"");

    std::vector<DictMatch> matches;
    try {
        matches = client.match(request.dic_id, condition->strategy, request.query);
    } catch (const DictError& e) {
        if (e.kind() == DictError::BadArgument)
            throw ServiceFault(ServiceFault::Client,
                               std::string("QueryString cannot be searched: ") + e.what());
        throw;
    }
    // Must come before the total and the paging, since both count places in the filtered list.
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [](const DictMatch& m) { return is_database_info_word(m.word); }),
                  matches.end());

    SearchResult result;
    result.total = static_cast<int32_t>(std::min<size_t>(matches.size(), INT32_MAX));
    const int32_t titles = std::min(request.title_count, kMaxTitleCount);
    const int32_t contents = std::min(request.content_count, kMaxContentCount);
    for (int32_t i = 0; i < titles; ++i) {
        // Widened before adding, as an int32_t sum would overflow for an item_index near
        // INT32_MAX. With item_index 40, title_count 20 and 45 matches, places 40 to 44 are listed
        // and the loop ends at i = 5.
        size_t at = static_cast<size_t>(request.item_index) + static_cast<size_t>(i);
        if (at >= matches.size()) break;
        FoundItem item;
        item.dic_id = request.dic_id;
        item.item_id = matches[at].word;
        item.title = matches[at].word;
        item.with_content = i < contents;
        try {
            // Sent even for an item without content, because the title is taken from the
            // definition's text.
            std::vector<DictDefinition> definitions = client.define(request.dic_id, matches[at].word);
            for (const DictDefinition& d : definitions) {
                Entry entry = parse_entry(d.text);
                // The first entry of the key gives the title.
                if (&d == &definitions.front()) {
                    std::string title = entry_title(entry, matches[at].word);
                    if (!title.empty()) item.title = std::move(title);
                }
                // The title is settled by the first definition, so the rest need no parsing.
                if (!item.with_content) break;
                if (!entry.forms.empty() || !entry.senses.empty()) item.entries.push_back(std::move(entry));
            }
        } catch (const DictError& e) {
            // A headword that cannot be sent back (both quote marks in
            // it) keeps its key as title; the session itself is intact.
            if (e.kind() != DictError::BadArgument) throw;
        }
        result.items.push_back(std::move(item));
    }
    return result;
}

std::string clean_text(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // CR is replaced too: a CR LF pair comes out as U+FFFD and a line feed.
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
                out += kReplacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the length; 0 marks a byte that cannot start a character, such as
        // 0x80 to 0xC1. Bytes from 0xF5 up would pass the 0xE0 test and get 3, so the next line
        // sets them to 0.
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (c >= 0xF5) len = 0;
        // Checked before any following byte is read, so the reads of text[i + 1] and text[i + 2]
        // below stay inside the text.
        bool ok = len > 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok) {
            unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
            // Overlong forms, surrogates and code points above U+10FFFF.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
                (c == 0xF4 && c1 >= 0x90))
                ok = false;
        }
        // U+FFFE and U+FFFF are well-formed UTF-8 but no XML characters: a
        // parser refuses them, so the whole character is replaced.
        if (ok && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
            out += kReplacement;
            i += len;
            continue;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Skips one byte only, so that a good character after a broken one survives: E3 41
            // gives U+FFFD and A, while E3 81 cut off at the end gives U+FFFD twice.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace vocabrix
