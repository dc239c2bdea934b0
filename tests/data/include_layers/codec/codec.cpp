#include "codec/codec.h"

#include "devhost/dev_host.h"
#include "host/abi.h"
