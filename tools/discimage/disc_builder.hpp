// Builds raw MODE1/2352 disc images with real framing, EDC and ECC.
#pragma once
