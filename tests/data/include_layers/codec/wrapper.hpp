#pragma once

#include "codec/codec.h"
#include "devhost/fixture_detail.ipp"
