// The frames of the label parameter commands.
#pragma once
