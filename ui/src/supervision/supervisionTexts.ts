/* The supervision's fixed texts and waits. */
export const TAKE_OVER_DELAY_MS = 2000;
export const RESTART_PAUSE_MS = 2000;

export const TAKE_OVER_QUESTION =
  "既に起動中のComfyUIが検出されました。\n" +
  "このままだと進捗状況やエラー内容をアプリから確認できません。再起動して制御を有効にしますか？";
export const TAKE_OVER_TITLE = "Ombrevia";
export const STALE_DATABASE_NOTICE = "データベースの不整合を検出しました。自動修復を試みます...";
export const AUTO_REPAIR_NOTICE =
  "エンジン起動エラーまたはクラッシュを検出しました。全自動修復セットアップをキックします...";

export function startPausedNotice(seconds: number): string {
  return `Engine start paused after repeated failures; next attempt in ${seconds} s.`;
}

export function oldGpuNotice(gpuName: string, mode: string): string {
  return `旧世代GPU (${gpuName}) を検出しました。PyTorchの互換性制約により、安全なCPUモード (${mode}) を自動適用しました。`;
}
