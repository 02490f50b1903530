// Small text helpers the pairing code shares.
#pragma once

#include "core/src/common/text_sanitize.h"
