#include <gtest/gtest.h>
TEST(DemoInstallation, Placeholder) {}
