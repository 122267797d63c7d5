#include "score7_asm.hpp"
