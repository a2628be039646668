// Everything of the platform that vereroz calls, in one include.
#pragma once
#include "types.h"
#include "kernel.h"
#include "mpr.h"
#include "netapi.h"
#include "ads.h"
#include "security.h"
#include "winsock.h"
