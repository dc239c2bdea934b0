#include "codec/codec.h"

#include "devhost/fixture_host.h"
#include "host/fixture_contract.h"
