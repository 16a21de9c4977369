// Running out of memory inside a call: whichever C++ allocation of the
// toolkit fails, the call returns KALVOR_E_NO_MEMORY (or succeeds where the
// toolkit can do without), no exception reaches the caller and nothing
// leaks (the sanitizer build checks leaks). The failure is injected through
// this program's own operator new.
#include <gtest/gtest.h>
#include <kalvor/KalvorService.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// The number of allocations that still succeed; -1 = all of them.
thread_local long t_allocations_left = -1;
// Set when a failure was really injected. The return code cannot tell, since a call may succeed in
// spite of one.
thread_local bool t_failed = false;

}  // namespace

// The forms that every new and delete of the program goes through. (GCC
// cannot see that they are a pair, and says so.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // The count stays at 0 after the first failure, so later allocations on this thread fail as
    // well until the count is reset. With 2 allowed, it goes 2, 1, 0 and the third allocation
    // throws.
    if (t_allocations_left == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (t_allocations_left > 0) --t_allocations_left;
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Goes through the throwing form, so nothrow allocations are counted and failed in the same way,
// but return null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
// Every form frees with std::free, matching the std::malloc that all forms of new end in.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// What one call works on, made afresh (with every allocation allowed) for
// each attempt, and released after it.
struct Handles {
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorString* text = nullptr;
    KalvorByteArray* bytes = nullptr;  // the envelope's text
    KalvorByteArray* out = nullptr;    // empty, for a call's output
    KalvorEnvelope* made = nullptr;    // an envelope a call creates
    KalvorString* string = nullptr;    // a string a call creates
    KalvorService* service = nullptr;  // a service a call creates
    KalvorTransport* transport = nullptr;

    // Runs before the countdown starts. The order matters: the text and number are put into the
    // block before the envelope is serialized, so bytes holds a document with content for the
    // parsing call.
    Handles() {
        KalvorEnvelopeCreateMB(nullptr, nullptr, &env);
        KalvorEnvelopeAddBodyBlockMB(env, "Op", &block);
        KalvorBlockSetNamespaceMB(block, "urn:op", "m");
        KalvorStringCreateWithMB("a text & more", &text);
        KalvorBlockSetChildValueMB(block, "Text", "string", &text);
        int n = 42;
        KalvorBlockSetChildValueMB(block, "N", "int", &n);
        KalvorByteArrayCreate(&bytes);
        KalvorEnvelopeGetCharEncodingString(env, nullptr, bytes);
        KalvorByteArrayCreate(&out);
    }
    // block has no release of its own, because its handle lives with the envelope.
    ~Handles() {
        if (made) KalvorEnvelopeRelease(made);
        if (string) KalvorStringRelease(string);
        if (service) KalvorServiceRelease(service);
        if (transport) KalvorTransportRelease(transport);
        KalvorByteArrayRelease(out);
        KalvorByteArrayRelease(bytes);
        KalvorStringRelease(text);
        KalvorEnvelopeRelease(env);
    }
};

// One API call to try. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct Call {
    const char* name;
    std::function<int(Handles&)> run;
};

// GoogleTest finds this overload by argument type and prints the name rather than the raw bytes of
// the struct.
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

// Registration needs a function to point at; no request is dispatched to it here.
int handler(KalvorEnvelope*, KalvorEnvelope**, void*) { return 0; }

std::vector<Call> calls() {
    return {
        {"StringCreateWithMB", [](Handles& h) { return KalvorStringCreateWithMB("text", &h.string); }},
        {"StringDuplicate", [](Handles& h) { return KalvorStringDuplicate(h.text, &h.string); }},
        {"EnvelopeCreateMB", [](Handles& h) { return KalvorEnvelopeCreateMB("1.1", "S", &h.made); }},
        {"EnvelopeAddHeaderBlockMB",
         [](Handles& h) {
             // The new block belongs to h.env and goes with it, so a local pointer is enough.
             KalvorBlock* b = nullptr;
             return KalvorEnvelopeAddHeaderBlockMB(h.env, "Hdr", &b);
         }},
        {"BlockSetChildValueMB",
         [](Handles& h) { return KalvorBlockSetChildValueMB(h.block, "More", "string", &h.text); }},
        {"BlockGetChildValueMB",
         [](Handles& h) { return KalvorBlockGetChildValueMB(h.block, "Text", "string", &h.string); }},
        {"BlockGetName", [](Handles& h) { return KalvorBlockGetName(h.block, &h.string); }},
        {"XMLElmAddAttributeMB",
         [](Handles& h) {
             KalvorXMLAttr* a = nullptr;
             double d = 0.5;
             return KalvorXMLElmAddAttributeMB(h.block, "d", "double", &d, &a);
         }},
        {"EnvelopeGetCharEncodingString",
         [](Handles& h) { return KalvorEnvelopeGetCharEncodingString(h.env, "EUC-JP", h.out); }},
        {"XMLElmGetCharEncodingString",
         [](Handles& h) { return KalvorXMLElmGetCharEncodingString(h.block, nullptr, h.out); }},
        {"EnvelopeCreateCharEncoding",
         [](Handles& h) { return KalvorEnvelopeCreateCharEncoding(nullptr, h.bytes, &h.made); }},
        {"ByteArrayAppend",
         [](Handles& h) {
             static const char data[100] = {};  // beyond std::string's own buffer
             return KalvorByteArrayAppend(h.out, data, sizeof data);
         }},
        {"TransportCreateAndSet",
         [](Handles& h) {
             // The steps are chained, so the first failing one decides the result. The transport
             // is kept in h and released even if a later step fails.
             int rc = KalvorTransportCreate(&h.transport);
             if (rc == KALVOR_OK)
                 rc = KalvorTransportSetURL(h.transport, "http://127.0.0.1:1/a/long/path/for/a/url");
             if (rc == KALVOR_OK)
                 rc = KalvorTransportSetSOAPAction(h.transport, "\"urn:op#Op with a long name\"");
             return rc;
         }},
        {"ServiceCreateAndRegister",
         [](Handles& h) {
             // The names are longer than the 15 characters libstdc++ stores inside a string, so
             // copying them there costs an allocation that can be failed.
             int rc = KalvorServiceCreateMB(&h.service, "A service with a long name", "stdio", 0);
             if (rc == KALVOR_OK)
                 rc = KalvorServiceRegisterMB(h.service, "AMethodWithALongName", handler, nullptr);
             return rc;
         }},
    };
}

class AllocationFailure : public testing::TestWithParam<Call> {};

// Repeats the call with 0, 1, 2 and so on allocations granted, until one run meets no failure. A
// call that allocates three times fails with 0, 1 and 2 granted, succeeds with 3, and leaves
// failures at 3.
TEST_P(AllocationFailure, AtEachPointIsNoMemoryAndLeaksNothing) {
    int failures = 0;
    for (long allowed = 0; allowed < 10000; ++allowed) {
        // Fresh handles for each attempt, so that a half-finished call cannot influence the next
        // one.
        Handles h;
        t_failed = false;
        // Started right before the call and lifted right after it: the handles' set-up and release
        // and GoogleTest's own messages also allocate, and must not fail.
        t_allocations_left = allowed;
        int rc = GetParam().run(h);
        t_allocations_left = -1;
        if (!t_failed) {
            EXPECT_EQ(rc, KALVOR_OK) << "with every allocation granted";
            break;
        }
        ++failures;
        // Success despite a failed allocation is accepted; an error has to be KALVOR_E_NO_MEMORY
        // and no other code.
        if (rc != KALVOR_OK) {
            EXPECT_EQ(rc, KALVOR_E_NO_MEMORY) << "allocation " << allowed << " failed";
        }
    }
    // Guards against an empty pass: if the first run already met no failure, no allocation was
    // tested.
    EXPECT_GT(failures, 0) << "the call allocates nothing: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocationFailure, testing::ValuesIn(calls()),
                         [](const testing::TestParamInfo<Call>& i) { return i.param.name; });

TEST(SizesBeyondMemory, AreNoMemoryNotAnAbort) {
    KalvorByteArray* bytes = nullptr;
    ASSERT_EQ(KalvorByteArrayCreate(&bytes), KALVOR_OK);
    const char data[16] = {};
    // The claimed size is far beyond the 16 bytes of data, so the call has to give up before it
    // copies anything.
    EXPECT_EQ(KalvorByteArrayAppend(bytes, data, SIZE_MAX / 2), KALVOR_E_NO_MEMORY);
    const void* begin = nullptr;
    // Starts at 1 so that the 0 expected below shows the call wrote it, and that the failed append
    // left the array empty.
    size_t size = 1;
    EXPECT_EQ(KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size), KALVOR_OK);
    EXPECT_EQ(size, 0u);
    KalvorByteArrayRelease(bytes);
}

}  // namespace
