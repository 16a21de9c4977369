// What VolleonClient and VolleonService agree on.
#pragma once

#include <kalvor_build_settings.h>

// Namespace of the Volleon request and response blocks.
#define VOLLEON_NS KALVOR_SERVICES_NS("/Volleon/")
