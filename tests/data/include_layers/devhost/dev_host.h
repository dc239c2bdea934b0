#pragma once

#include "host/abi.h"
