// Setting up xmlsec and OpenSSL, error details, and small tree helpers.
#include "security_internal.h"

#include <kalvor_build_settings.h>

#include <xmlsec/errors.h>
#include <xmlsec/io.h>
#include <xmlsec/parser.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>

#include <cstring>
#include <mutex>

namespace kalvor::security {

namespace {

// What the last KalvorSec call reports: it stays until the next KalvorSec
// call, while the thread's last error detail only points at it.
thread_local std::string last_detail;
thread_local std::string first_xmlsec;  // first xmlsec message of the call

void append_part(std::string& text, const char* part) {
    if (!part || !*part || std::strcmp(part, "unknown") == 0) return;
    if (!text.empty()) text += ": ";
    text += part;
}

// xmlsec reports through this instead of printing on standard error: a
// service's standard error may be its response channel or a web server log.
// No exception may cross xmlsec's C frames: without memory the message is
// lost.
void on_xmlsec_error(const char* /*file*/, int /*line*/, const char* func, const char* error_object,
                     const char* error_subject, int /*reason*/, const char* msg) {
    if (!first_xmlsec.empty()) return;
    try {
        std::string text;
        append_part(text, func);
        append_part(text, error_object);
        append_part(text, error_subject);
        append_part(text, msg);
        first_xmlsec = std::move(text);
    } catch (...) {}
}

int setup_result = KALVOR_E_SEC_UNAVAILABLE;

void setup_once() {
    if (xmlSecInit() < 0) return;
    if (xmlSecCheckVersion() != 1) return;
    // Nothing here ever reads a URI: keys come from files read by us, and
    // references are limited to the whole document. Without input callbacks
    // xmlsec cannot open a file or a URL named in a message, whatever it says.
    xmlSecIOCleanupCallbacks();
    // Used when decrypted content is parsed back into the tree.
    xmlSecParserSetDefaultOptions(XML_PARSE_NONET | XML_PARSE_NODICT);
    if (xmlSecOpenSSLAppInit(nullptr) < 0) return;
    if (xmlSecOpenSSLInit() < 0) return;
    // Set last: the calls above install xmlsec's default reporter.
    xmlSecErrorsSetCallback(on_xmlsec_error);
    setup_result = KALVOR_OK;
}

}  // namespace

int begin_call(KalvorEnvelope* env, const char* key_file) {
    last_detail.clear();
    first_xmlsec.clear();
    if (!env || !env->doc || !key_file) return fail(KALVOR_E_NULL_ARGUMENT, "no envelope or no key file");
    static std::once_flag once;
    std::call_once(once, setup_once);
    if (setup_result != KALVOR_OK) return fail(KALVOR_E_SEC_UNAVAILABLE, "cannot set up xmlsec with OpenSSL");
    return KALVOR_OK;
}

int end_call(int code) {
    if (code != KALVOR_OK) point_error_detail(last_detail.c_str());
    return code;
}

int fail(int code, const std::string& what) {
    last_detail = what;
    if (!first_xmlsec.empty()) last_detail += " (" + first_xmlsec + ")";
    return code;
}

const char* security_ns() { return KALVOR_SECURITY_NS; }

bool is_element(xmlNodePtr node, const char* name, const char* ns) {
    if (!node || node->type != XML_ELEMENT_NODE) return false;
    if (!xmlStrEqual(node->name, BAD_CAST name)) return false;
    const xmlChar* href = node->ns ? node->ns->href : nullptr;
    if (!ns || !*ns) return href == nullptr || *href == 0;
    return href && xmlStrEqual(href, BAD_CAST ns);
}

std::vector<xmlNodePtr> child_elements(xmlNodePtr node) {
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    return children;
}

std::string attribute(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

namespace {

// The one child of root that is name in the SOAP envelope namespace.
xmlNodePtr soap_part(xmlNodePtr root, const char* name) {
    if (!is_element(root, "Envelope", kalvor::kSoapEnvNs)) return nullptr;
    xmlNodePtr found = nullptr;
    for (xmlNodePtr c : child_elements(root)) {
        if (!is_element(c, name, kalvor::kSoapEnvNs)) continue;
        if (found) return nullptr;
        found = c;
    }
    return found;
}

void unlink_and_free(xmlNodePtr node) {
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

}  // namespace

xmlNodePtr soap_header(xmlNodePtr root) { return soap_part(root, "Header"); }

xmlNodePtr soap_body(xmlNodePtr root) { return soap_part(root, "Body"); }

std::vector<xmlNodePtr> security_blocks(xmlNodePtr root) {
    std::vector<xmlNodePtr> blocks;
    for (xmlNodePtr c : child_elements(soap_header(root)))
        if (is_element(c, kSecurityBlock, security_ns())) blocks.push_back(c);
    return blocks;
}

xmlNodePtr add_security_block(KalvorEnvelope* env) {
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeAddHeaderBlockMB(env, kSecurityBlock, &block) != KALVOR_OK || !block) return nullptr;
    if (KalvorBlockSetNamespaceMB(block, security_ns(), "s") != KALVOR_OK) {
        unlink_and_free(block->node);
        return nullptr;
    }
    return block->node;
}

void remove_security_block(xmlNodePtr block, bool had_header) {
    xmlNodePtr header = block->parent;
    unlink_and_free(block);
    if (!had_header && header && child_elements(header).empty()) unlink_and_free(header);
}

}  // namespace kalvor::security

extern "C" int KalvorSecGetLastErrorDetail(const char** detail) {
    return kalvor::guarded_keeping_detail([&] {
        if (!detail) return KALVOR_E_NULL_ARGUMENT;
        *detail = kalvor::security::last_detail.c_str();
        return KALVOR_OK;
    });
}
