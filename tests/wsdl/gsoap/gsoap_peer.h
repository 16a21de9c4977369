// What every gSOAP peer of the tests shares: how a client reports what it
// read, so that the peer matrix (peer_matrix_e2e_test.cpp) compares every
// peer's answers alike. A client prints one line "name=value" per value it
// read, and for a call that failed the line "fault=CODE|STRING": gSOAP's
// own account of it, for a Fault of the service as for an answer it could
// not read.
#pragma once

#include <stdsoap2.h>

#include <string>

namespace gsoap_peer {

// The mode of every peer's context: text in a std::string is UTF-8 as it
// came (gSOAP's default narrows it to Latin-1).
constexpr soap_mode kMode = SOAP_C_UTFSTRING;

// Exit statuses: the call was answered, it failed (see the fault line),
// the command line was not understood.
constexpr int kAnswered = 0;
constexpr int kFailed = 3;
constexpr int kUsage = 2;

// A double in its shortest form that reads back the same ("3", "0.25").
std::string number(double value);

// Prints name=value; a value longer than 256 bytes is printed as its length
// (name.length=N) instead.
void print(const char* name, const std::string& value);
void print(const char* name, double value);
void print(const char* name, int value);

// The end of a call on soap that returned rc: kAnswered, or the fault line
// and kFailed.
int finish(struct soap* soap, int rc);

// The usage line and kUsage.
int usage(const char* program, const char* arguments);

}  // namespace gsoap_peer
