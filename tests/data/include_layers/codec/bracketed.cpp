#include <CLI/CLI.hpp>
#include <cstdint>
#include <devhost/fixture_host.h>
#include <gtest/gtest.h>
#include <host/fixture_contract.h>
#include <nlohmann/json.hpp>
#include <windows.h>
