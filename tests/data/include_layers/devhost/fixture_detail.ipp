#include "host/fixture_contract.h"
