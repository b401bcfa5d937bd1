#pragma once
namespace ravex::sim { struct LoggerState {}; }
