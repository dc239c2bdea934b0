#pragma once

#include "host/fixture_contract.h"
