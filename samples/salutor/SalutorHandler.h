// The Hello method of Salutor: greets the caller by the name it gives.
#pragma once

#include <kalvor/KalvorService.h>

// Namespace of the HelloResponse block.
extern const char* const kSalutorNamespace;

// Answers a Hello request with a HelloResponse whose Reply is
// "Hello, NAME!" for the request's MyName, or "Hello, who are you?!" when
// the name is empty or missing. Logs the name and the reply on standard
// error. Returns 0 once the response envelope exists.
int SalutorHelloHandler(KalvorEnvelope* request, KalvorEnvelope** response, void* data);
