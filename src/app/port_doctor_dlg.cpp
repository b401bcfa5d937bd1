#include "app/port_doctor_dlg.h"
