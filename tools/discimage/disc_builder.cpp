#include "disc_builder.hpp"
