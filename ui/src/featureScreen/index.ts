export { MusicGenerator } from "./MusicGenerator";
export { VoiceGenerator } from "./VoiceGenerator";
export { VideoGenerator } from "./VideoGenerator";
export type { FeatureScreenProps } from "./types";
