// How the message helpers behave in TransferClient; install it before the
// transaction messages are built or read.
#pragma once

#include "SampleHelpers.h"

extern const ClientHelperSettings kTransferClientSettings;
