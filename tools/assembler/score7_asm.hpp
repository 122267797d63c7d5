// S+core 7 assembler: one function per instruction (score7_encode.hpp) and a
// program builder with labels (score7_program.hpp).
#pragma once

#include "score7_encode.hpp"
#include "score7_program.hpp"
