#include "comm/uart.h"
