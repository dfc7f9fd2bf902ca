#include "compose/SysUtils.h"

#include <gtest/gtest.h>
TEST(X, Y) {}
