// S+core 7 assembler: one function per instruction and a program builder with
// labels.
#pragma once
