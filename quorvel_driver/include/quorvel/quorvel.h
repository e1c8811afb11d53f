// The whole public interface of the quorvel driver library.
#pragma once

#include "quorvel/camera.h"
#include "quorvel/camera_service.h"
#include "quorvel/camera_tool.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/params.h"
#include "quorvel/records.h"
#include "quorvel/version.h"
