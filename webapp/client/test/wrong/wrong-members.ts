// Wrong on purpose: the declarations must refuse each of these.
import { connect } from "@kelo/page-client";

const kelo = await connect();
await kelo.exportAudio({ url: "https://a.example/x.wav", format: "mp3" });
await kelo.exportAudio({ url: "https://a.example/x.wav", bitDepth: 32 });
await kelo.saveAudio({ filename: "no address" });
const take = await kelo.exportAudio({ url: "https://a.example/x.wav" });
take.size;
