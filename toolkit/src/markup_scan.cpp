// The count of a document's markup before it is parsed: one pass, no tree.
#include "markup_scan.h"

#include "error.h"
#include "internal.h"
#include "limit_settings.h"

#include <algorithm>
#include <cstring>

namespace kalvor {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_with(const char* p, const char* end, const char* prefix) {
    size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// The first occurrence of token in [p, end), or nullptr.
const char* find(const char* p, const char* end, const char* token) {
    return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), token, std::strlen(token)));
}

class Counter {
public:
    Counter(const char* begin, const char* end, size_t max_nodes)
        : begin_(begin), end_(end), max_nodes_(max_nodes) {}

    int run() {
        const char* p = begin_;
        while (p < end_) {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end_ - p)));
            if (lt != p)
                if (int rc = add_nodes(1, p)) return rc;  // a text
            if (!lt) break;
            const char* next = markup(lt);
            if (failed_) return failed_;
            if (!next) break;  // libxml2 stops there
            p = next;
        }
        return KALVOR_OK;
    }

private:
    // Counts the markup at p ('<'); the position after it, or nullptr when
    // it is one that the parser refuses (or cannot finish) at that point.
    const char* markup(const char* p) {
        if (starts_with(p, end_, "<!--")) return after_node(p, find(p + 4, end_, "-->"), 3);
        if (starts_with(p, end_, "<![CDATA[")) return after_node(p, find(p + 9, end_, "]]>"), 3);
        if (starts_with(p, end_, "<!")) return nullptr;  // a DOCTYPE, refused there
        if (starts_with(p, end_, "<?")) return after_node(p, find(p + 2, end_, "?>"), 2);
        if (starts_with(p, end_, "</")) {
            const char* gt = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end_ - p)));
            if (!gt) return nullptr;
            close_element();
            return gt + 1;
        }
        return start_tag(p);
    }

    const char* after_node(const char* at, const char* close, size_t close_size) {
        if (!close) return nullptr;
        add_nodes(1, at);
        return close + close_size;
    }

    const char* start_tag(const char* p) {
        if (depth_ == kMaxDepth) {
            fail_at(KALVOR_E_DOCUMENT_TOO_DEEP,
                    "elements are nested deeper than " + std::to_string(kMaxDepth), p);
            return nullptr;
        }
        if (add_nodes(1, p)) return nullptr;
        size_t attributes = 0, namespaces = 0;
        const char* q = p + 1;
        for (; q < end_ && *q != '>'; ++q) {
            if (*q == '"' || *q == '\'') {
                // A value may hold '>' and '='.
                q = static_cast<const char*>(std::memchr(q + 1, *q, static_cast<size_t>(end_ - q - 1)));
                if (!q) return nullptr;
                continue;
            }
            if (*q != '=') continue;
            // Every attribute has exactly one '=' outside its value; its name
            // is what comes before it.
            if (is_namespace_declaration(p, q)) {
                ++namespaces;
                if (in_scope_ + namespaces > kMaxNamespacesInScope) {
                    fail_at(KALVOR_E_TOO_MANY_NAMESPACES,
                            "more than " + std::to_string(kMaxNamespacesInScope) +
                                " namespace declarations are in scope at one element",
                            p);
                    return nullptr;
                }
                if (add_nodes(1, p)) return nullptr;
            } else {
                if (++attributes > kMaxAttributes) {
                    fail_at(KALVOR_E_TOO_MANY_ATTRIBUTES,
                            "a start tag has more than " + std::to_string(kMaxAttributes) + " attributes", p);
                    return nullptr;
                }
                // An attribute is two nodes of the tree: itself and its value.
                if (add_nodes(2, p)) return nullptr;
            }
        }
        if (q >= end_) return nullptr;
        if (q[-1] == '/') return q + 1;  // empty: nothing stays in scope
        declared_[depth_++] = namespaces;
        in_scope_ += namespaces;
        return q + 1;
    }

    void close_element() {
        if (depth_ == 0) return;  // an end tag too many: libxml2 refuses it
        in_scope_ -= declared_[--depth_];
    }

    // Whether the name before the '=' at eq, inside the tag at tag, is
    // "xmlns" or "xmlns:...".
    static bool is_namespace_declaration(const char* tag, const char* eq) {
        const char* name_end = eq;
        while (name_end > tag && is_space(name_end[-1])) --name_end;
        const char* name = name_end;
        // '=' ends the walk too, so that "a====" costs no more than its length.
        while (name > tag && !is_space(name[-1]) && name[-1] != '"' && name[-1] != '\'' && name[-1] != '=')
            --name;
        size_t n = static_cast<size_t>(name_end - name);
        return n >= 5 && std::memcmp(name, "xmlns", 5) == 0 && (n == 5 || name[5] == ':');
    }

    int add_nodes(size_t n, const char* at) {
        nodes_ += n;
        if (nodes_ <= max_nodes_) return KALVOR_OK;
        return fail_at(KALVOR_E_TOO_MANY_NODES,
                       "the document has more than " + std::to_string(max_nodes_) +
                           " nodes (elements, attributes and their values, texts)",
                       at);
    }

    int fail_at(int code, const std::string& why, const char* at) {
        size_t line = 1 + static_cast<size_t>(std::count(begin_, at, '\n'));
        failed_ = fail(code, "line " + std::to_string(line) + ": " + why);
        return failed_;
    }

    const char* begin_;
    const char* end_;
    size_t max_nodes_;
    size_t nodes_ = 0;
    int depth_ = 0;
    size_t in_scope_ = 0;
    size_t declared_[kMaxDepth] = {};  // namespace declarations of each open element
    int failed_ = KALVOR_OK;
};

}  // namespace

int check_markup(std::string_view utf8, size_t max_nodes) {
    // libxml2 skips a byte order mark.
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    return Counter(utf8.data(), utf8.data() + utf8.size(), max_nodes).run();
}

}  // namespace kalvor
