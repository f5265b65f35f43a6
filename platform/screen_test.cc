#include "platform/screen.h"

#include <gtest/gtest.h>
