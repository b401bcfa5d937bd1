#include "link/port_doctor.h"
