#include "core/Live.h"

CLive g_Live;

CLive::CLive() : m_RobotSink(this), m_PendoPen(this) { m_VexaPen.SetSink(&m_RobotSink); }

CLive::~CLive() = default;

int QuintarMain() { return 0; }
