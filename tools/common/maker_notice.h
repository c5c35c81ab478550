// The line of the banners that names who made the maintenance utilities.
#pragma once

inline constexpr char maker_notice[] =
    "Made by the Tavrel maintenance team, for Tavrel installations only.\n";
