// Vocabrix: the dictionary web service Lexivane talks to, as a SOAP 1.1
// service in front of a DICT server. One request per run.
//
//   GetDicList     -> GetDicListResponse: DicInfoList of DicInfo
//   SearchDicItem  -> SearchDicItemResponse: counts and ItemList of DicItem
//
// Bad requests get a Client fault, a failing dictionary server a Server
// fault; both with a faultstring that says what happened.
#include "dict_client.h"
#include "entry_format.h"
#include "Vocabrixv06.wsdl.h"
#include "vocabrix_gateway.h"

#include <kalvor/Kalvor.hpp>
#include <kalvor/KalvorService.h>
#include <kalvor_build_settings.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

using namespace vocabrix;

namespace {

// A toolkit failure while building an answer; the handler then reports
// failure and the service runner answers with a Server fault.
struct BuildFailed {
    int code;
};

void ok(int code) {
    if (code != KALVOR_OK) throw BuildFailed{code};
}

KalvorXMLElm* add_element(KalvorXMLElm* parent, const char* name) {
    KalvorXMLElm* child = nullptr;
    ok(KalvorXMLElmAddChildMB(parent, name, &child));
    return child;
}

// A new child that holds text, made fit for XML first.
KalvorXMLElm* add_text(KalvorXMLElm* parent, const char* name, const std::string& text) {
    KalvorXMLElm* child = add_element(parent, name);
    ok(kalvor::set_text(child, clean_text(text)));
    return child;
}

// New children that hold texts, in the order given.
void add_texts(KalvorXMLElm* parent, std::initializer_list<std::pair<const char*, std::string>> texts) {
    for (const auto& [name, text] : texts) add_text(parent, name, text);
}

void add_int(KalvorXMLElm* parent, const char* name, int32_t value) {
    KalvorXMLElm* child = add_element(parent, name);
    int v = value;
    ok(KalvorXMLElmSetValueMB(child, "int", &v));
}

// A new answer envelope whose one body block, in the service's namespace,
// is left in *block.
kalvor::Envelope new_answer(const char* name, KalvorBlock** block) {
    kalvor::Envelope answer;
    ok(KalvorEnvelopeCreateMB("1.1", nullptr, kalvor::out_ptr(answer)));
    ok(KalvorEnvelopeAddBodyBlockMB(answer.get(), name, block));
    ok(KalvorBlockSetNamespaceMB(*block, VOCABRIX_NAMESPACE, nullptr));
    return answer;
}

// The request's body block, which must be in the service's namespace.
KalvorBlock* request_block(KalvorEnvelope* request, const char* name) {
    KalvorBlock* block = nullptr;
    ok(KalvorEnvelopeGetBodyBlockMB(request, name, &block));
    if (!block) throw ServiceFault(ServiceFault::Client, std::string("The request holds no ") + name);
    if (!kalvor::in_namespace(block, VOCABRIX_NAMESPACE))
        throw ServiceFault(ServiceFault::Client,
                           std::string(name) + " must be in the namespace " VOCABRIX_NAMESPACE);
    return block;
}

// A text parameter; absent, empty or holding elements instead of text
// gives "".
std::string text_parameter(KalvorBlock* block, const char* name) {
    KalvorXMLElm* child = nullptr;
    ok(KalvorXMLElmGetChildMB(block, name, &child));
    if (!child) return std::string();
    kalvor::String value;
    int code = KalvorXMLElmGetValueMB(child, "string", kalvor::out_ptr(value));
    if (code == KALVOR_E_NO_VALUE) return std::string();
    if (code != KALVOR_OK)
        throw ServiceFault(ServiceFault::Client,
                           std::string(name) + " cannot be read: " + KalvorGetErrorString(code));
    return kalvor::text_of(value.get()).value_or(std::string());
}

// An integer parameter; absent gives fallback.
int32_t int_parameter(KalvorBlock* block, const char* name, int32_t fallback) {
    KalvorXMLElm* child = nullptr;
    ok(KalvorXMLElmGetChildMB(block, name, &child));
    if (!child) return fallback;
    int value = 0;
    if (KalvorXMLElmGetValueMB(child, "int", &value) != KALVOR_OK)
        throw ServiceFault(ServiceFault::Client, std::string(name) + " is not a 32-bit integer");
    return value;
}

// What ask(session) gives, on a new session with the dictionary server; a
// DICT failure becomes the fault it is answered with.
template <typename Ask>
auto ask_dictionary(Ask ask) {
    DictClient dict;
    connect_from_environment(dict);
    try {
        return ask(dict);
    } catch (const DictError& e) {
        throw fault_for(e);
    }
}

// The tree with every text and attribute value made fit for XML.
MarkupNode cleaned(const MarkupNode& node) {
    MarkupNode out{node.name, {}, clean_text(node.text), {}};
    for (const auto& [name, value] : node.attributes) out.attributes.emplace_back(name, clean_text(value));
    for (const MarkupNode& child : node.children) out.children.push_back(cleaned(child));
    return out;
}

// Head: the page's head for the entry, title, character set and style
// sheet. The client reads Head and Body as EUC-JP markup, so that is the
// declared one.
MarkupNode head_markup(const std::string& title) {
    MarkupNode head{"Head", {}, "", {}};
    head.add("meta").attributes = {{"http-equiv", "Content-Type"}, {"content", "text/html; charset=EUC-JP"}};
    head.add("title", "", title.empty() ? std::string(" ") : title);
    head.add("style", "", entry_style_sheet());
    return head;
}

// Body: each entry of the headword, formatted.
MarkupNode body_markup(const FoundItem& found) {
    MarkupNode body{"Body", {}, "", {}};
    for (const Entry& entry : found.entries) body.children.push_back(entry_markup(entry));
    if (found.entries.empty()) body.add("p", "definition", "(定義がありません / no definition)");
    return body;
}

// Appends Head and Body to item as plain markup. They are HTML for the
// client's page, not values: none of their elements carries an xsi:type,
// which a typed set of the toolkit would add to each. So the markup is
// written out, read back and its elements copied into the answer.
void add_page(KalvorXMLElm* item, const FoundItem& found) {
    std::string text = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" KALVOR_SOAP_ENVELOPE_NS "\"><SOAP-ENV:Body>" +
                       to_markup(cleaned(head_markup(found.title))) + to_markup(cleaned(body_markup(found))) +
                       "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    kalvor::Envelope page;
    ok(kalvor::parse(text, page));
    for (KalvorBlock* part = nullptr;
         KalvorEnvelopeGetNextBodyBlock(page.get(), &part) == KALVOR_OK && part;) {
        KalvorXMLElm* copy = nullptr;
        ok(KalvorXMLElmAppendCopy(item, part, &copy));
    }
}

kalvor::Envelope answer_get_dic_list(KalvorEnvelope* request) {
    request_block(request, "GetDicList");
    std::vector<DictionaryEntry> dictionaries = ask_dictionary(list_dictionaries);

    KalvorBlock* block = nullptr;
    kalvor::Envelope answer = new_answer("GetDicListResponse", &block);
    KalvorXMLElm* list = add_element(block, "DicInfoList");
    for (const DictionaryEntry& d : dictionaries) {
        KalvorXMLElm* info = add_element(list, "DicInfo");
        add_texts(info, {{"DicID", d.id},
                         {"FullName", d.description.empty() ? d.id : d.description},
                         {"ShortName", d.id}});
        KalvorXMLElm* options = add_element(info, "SearchOptionList");
        for (const Condition& c : d.conditions)
            add_texts(add_element(options, "SearchOption"),
                      {{"Name", c.name}, {"ScopeOption", c.scope}, {"MatchOption", c.match}});
        add_int(info, "DefSearchOptionIndex", 0);
    }
    return answer;
}

kalvor::Envelope answer_search_dic_item(KalvorEnvelope* request) {
    KalvorBlock* in = request_block(request, "SearchDicItem");
    SearchRequest req;
    req.dic_id = text_parameter(in, "DicID");
    req.query = text_parameter(in, "QueryString");
    req.scope = text_parameter(in, "ScopeOption");
    req.match = text_parameter(in, "MatchOption");
    req.item_index = int_parameter(in, "ReqItemIndex", 0);
    req.title_count = int_parameter(in, "ReqItemTitleCount", 20);
    req.content_count = int_parameter(in, "ReqItemContentCount", 0);
    validate(req);
    SearchResult found = ask_dictionary([&](DictClient& dict) { return search(dict, req); });

    KalvorBlock* block = nullptr;
    kalvor::Envelope answer = new_answer("SearchDicItemResponse", &block);
    add_int(block, "ItemCountTotal", found.total);
    add_int(block, "ItemCountInList", static_cast<int32_t>(found.items.size()));
    KalvorXMLElm* list = add_element(block, "ItemList");
    for (const FoundItem& f : found.items) {
        KalvorXMLElm* item = add_element(list, "DicItem");
        add_texts(item, {{"DicID", f.dic_id}, {"ItemID", f.item_id}, {"Title", f.title}});
        if (f.with_content) add_page(item, f);
    }
    return answer;
}

// A fault envelope as the response; 1 when even that cannot be built.
int answer_with_fault(const char* code, const std::string& text, KalvorEnvelope** response) {
    kalvor::Envelope fault;
    if (kalvor::make_fault(code, clean_text(text), "", fault) != KALVOR_OK) return 1;
    *response = fault.release();
    return 0;
}

// Runs one answer; every failure becomes a fault envelope, so the process
// never dies half-way through a request.
template <typename Answerer>
int guarded(const char* method, Answerer answerer, KalvorEnvelope* request, KalvorEnvelope** response) {
    try {
        *response = answerer(request).release();
        return 0;
    } catch (const ServiceFault& f) {
        std::fprintf(stderr, "Vocabrixv06: %s: %s fault: %s\n", method, f.code_name(), f.what());
        return answer_with_fault(f.code_name(), f.what(), response);
    } catch (const BuildFailed& b) {
        std::fprintf(stderr, "Vocabrixv06: %s: cannot build the answer: %s\n", method,
                     KalvorGetErrorString(b.code));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Vocabrixv06: %s: %s\n", method, e.what());
        return answer_with_fault("Server", std::string("Internal failure: ") + e.what(), response);
    }
}

int on_get_dic_list(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return guarded("GetDicList", answer_get_dic_list, request, response);
}

int on_search_dic_item(KalvorEnvelope* request, KalvorEnvelope** response, void*) {
    return guarded("SearchDicItem", answer_search_dic_item, request, response);
}

}  // namespace

int main() {
    int rc = KalvorInitialize(nullptr);
    if (rc != KALVOR_OK) return rc;
    KalvorService* service = nullptr;
    rc = KalvorServiceCreateMB(&service, "Vocabrix", KALVOR_CONNECTION_TYPE, 0);
    // Served for GET ...?wsdl; a service without it still answers its calls.
    if (rc == KALVOR_OK) KalvorServiceSetWSDL(service, kServiceWsdl);
    if (rc == KALVOR_OK) rc = KalvorServiceRegisterMB(service, "GetDicList", on_get_dic_list, nullptr);
    if (rc == KALVOR_OK) rc = KalvorServiceRegisterMB(service, "SearchDicItem", on_search_dic_item, nullptr);
    if (rc == KALVOR_OK) rc = KalvorServiceRun(service);
    KalvorServiceRelease(service);
    KalvorUltimate();
    return rc == KALVOR_OK ? 0 : 1;
}
