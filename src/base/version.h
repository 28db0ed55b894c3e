#pragma once

// The program's version, shown at the end of the window title.
constexpr char VERSION[] = "1.0.2";
