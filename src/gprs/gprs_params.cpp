#include "gprs/gprs_params.h"
