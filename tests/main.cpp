// The test executable's entry point: the framework's own main.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
