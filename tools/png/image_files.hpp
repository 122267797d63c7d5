// Writes frames as PNG files and sound as WAV files.
#pragma once
