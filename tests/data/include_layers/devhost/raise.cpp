#include "codec/codec.h"
#include "devhost/fixture_host.h"
