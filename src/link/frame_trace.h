// The observer hook through which a frame trace sees every frame on the links.
#pragma once
