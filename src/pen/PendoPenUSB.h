// Pendo pen binding (placeholder until the pen bridge lands).
#pragma once

class CLive;

class CPendoPenUSB {
 public:
  explicit CPendoPenUSB(CLive* live) : m_pLive(live) {}

 private:
  CLive* m_pLive;
};
