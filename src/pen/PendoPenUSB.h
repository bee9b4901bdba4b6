// CPendoPenUSB: binds the Pendo pen vendor's library, loaded from the service folder on
// the first connect request, and relays its results and real-time points (code 119,
// kinds 10, 11, 12 and 14) to every page.
#pragma once

class IByteOrderSource;

class CPendoPenUSB {
 public:
  explicit CPendoPenUSB(const IByteOrderSource* byteOrderSource);
  CPendoPenUSB(const CPendoPenUSB&) = delete;
  CPendoPenUSB& operator=(const CPendoPenUSB&) = delete;

  // index = external input sub-command - 10: 0 connect, 1 disconnect, 2 real-time mode.
  void HandleCommand(int index);
  // 0 when the library is loaded (now or before), -1 when it cannot be loaded.
  int Load();
  void SendResult(int kind, int result);
  void SendPoint(int kind, int x, int y, int pressure);

 private:
  const IByteOrderSource* m_pByteOrderSource;
};
