// What the test services behind the messaging server share: the response
// envelopes their handlers build, and the life of the program (initialise
// the toolkit, register the methods, answer one request, clean up).
#pragma once

#include <kalvor/Kalvor.hpp>
#include <kalvor/KalvorService.h>

#include <initializer_list>
#include <string>

namespace msgtest {

// A new response envelope in *response whose body block is name in ns
// (with prefix); NULL when it cannot be built.
inline KalvorBlock* response_block(KalvorEnvelope** response, const char* name, const char* ns,
                                   const char* prefix) {
    KalvorBlock* block = nullptr;
    if (KalvorEnvelopeCreateMB("1.1", nullptr, response) != KALVOR_OK ||
        KalvorEnvelopeAddBodyBlockMB(*response, name, &block) != KALVOR_OK ||
        KalvorBlockSetNamespaceMB(block, ns, prefix) != KALVOR_OK)
        return nullptr;
    return block;
}

// A Server fault with faultstring text as the response; a handler's result.
inline int fault_response(KalvorEnvelope** response, const std::string& text) {
    kalvor::Envelope fault;
    if (kalvor::make_fault("Server", text, "", fault) != KALVOR_OK) return 1;
    *response = fault.release();
    return 0;
}

struct Method {
    const char* name;
    KalvorServiceHandler handler;
};

// Runs the service over connection ("stdio" or "cgi"); the process's exit
// status: 0 when the request was answered by a method, else 1.
inline int run_service(const char* name, const char* connection, std::initializer_list<Method> methods) {
    if (KalvorInitialize(nullptr) != KALVOR_OK) return 1;
    KalvorService* service = nullptr;
    int rc = KalvorServiceCreateMB(&service, name, connection, 0);
    if (rc == KALVOR_OK) {
        for (const Method& m : methods) KalvorServiceRegisterMB(service, m.name, m.handler, nullptr);
        rc = KalvorServiceRun(service);
        KalvorServiceRelease(service);
    }
    KalvorUltimate();
    return rc == KALVOR_OK ? 0 : 1;
}

}  // namespace msgtest
