// What DeferixClient and DeferixService agree on.
#pragma once

#include <kalvor_build_settings.h>

// Namespace of the Deferix request and response blocks.
#define DEFERIX_NS KALVOR_SERVICES_NS("/samples/Deferix/")
