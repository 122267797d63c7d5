#include "image_files.hpp"
