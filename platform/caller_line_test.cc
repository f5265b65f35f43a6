#include "platform/caller_line.h"

#include <gtest/gtest.h>
