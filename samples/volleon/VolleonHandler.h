// The one method of VolleonService: echoes the client's send time and
// filler string.
#pragma once

#include <kalvor/KalvorService.h>

// Builds a VolleonResponse holding the request's TimeSec, TimeUSec and
// SendString unchanged; a value the request lacks is answered as 0 (resp.
// an empty string). Returns 0 once the response envelope exists.
int VolleonHandler(KalvorEnvelope* request, KalvorEnvelope** response, void* data);
