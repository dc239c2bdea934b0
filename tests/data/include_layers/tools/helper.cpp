#include "host/abi.h"
