// The 90-byte GPRS parameter block and the frames that carry it.
#pragma once
