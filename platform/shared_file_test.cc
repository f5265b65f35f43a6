#include "platform/shared_file.h"

#include <gtest/gtest.h>
