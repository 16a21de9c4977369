// How the shop sets up the message helpers: its reports go to its log,
// flushed after each one, and its copies of the dump, parameter and
// attribute helpers report in the service format there too.
#pragma once

#include <SampleHelpers.h>

// The service helpers; the program sets the report stream.
extern const ServiceHelperSettings kBazaretServiceSettings;

// The shop's copies of the client helpers.
extern const ClientHelperSettings kBazaretServiceCopySettings;
