#include <codec/codec.h>
