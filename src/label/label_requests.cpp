#include "label/label_requests.h"
